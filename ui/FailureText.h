#pragma once
// The texts of the window's failure boxes: what happened, what the node holds
// now and what to do next, in the words of someone at the bench. What the
// node holds comes from NodeStateText, which the tool's per-node record uses
// too, so that the window and the tool never disagree about a node. The
// device layer's own words (vendor calls, their codes, DFU states) go into
// the box's details, never its text.

#include "dfu/DfuError.h"
#include "dfu/DfuFirmware.h"

#include <QCoreApplication>
#include <QString>

struct FailureBox {
    QString text;    // for QMessageBox::setText
    QString details; // for QMessageBox::setDetailedText; empty: no details
};

class FailureText {
    Q_DECLARE_TR_FUNCTIONS(ArtnetUpdater)

public:
    // An update that stopped: doing names the phase it stopped in ("writing
    // firmware", empty when unknown), blocks is the image's block count (0
    // when unknown), stillInDfu whether the node still answers in DFU mode.
    static FailureBox update(const DfuFailure &failure, const NodeWork &work, const QString &doing, int blocks,
                             bool stillInDfu);
    // An Erase Device that stopped.
    static FailureBox erase(const DfuFailure &failure, const NodeWork &work, bool stillInDfu);
    // A file the update refused before it sent anything: fileName as shown
    // to the user, failure.message the reader's or the fit check's reason.
    static FailureBox refusedFile(const QString &fileName, const DfuFailure &failure);

private:
    // What happened, in words: the service's words for a lost, hung or busy
    // node, a refusal without the DFU status names.
    static QString happened(const DfuFailure &failure, const QString &doing);
    // What to do: damaged says that the node will not start its application.
    static QString nextStep(const DfuFailure &failure, bool damaged, bool stillInDfu);
    static QString details(const DfuFailure &failure, const QString &state);
};
