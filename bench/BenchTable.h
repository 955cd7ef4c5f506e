#pragma once
// The benchmark's one table: a row per figure, grouped by section, with the
// target it is held to (if any) and whether it meets it. Printed as aligned
// text and written as JSON for comparisons between commits.

#include <optional>
#include <string>
#include <vector>

class BenchTable {
public:
    struct Row {
        std::string section;  // "reference", "rom", "verify", "host", "start-up"
        std::string figure;   // what is measured
        double value = 0;     // in unit
        std::string unit;     // "s", "ms", "MB", "%", "" for counts and ratios
        int decimals = 0;     // shown after the point
        std::string target;   // "<= 1.25", empty when none
        std::optional<bool> met; // set when there is a target and a value to hold to it
        std::string note;     // a word of context, or why a figure is missing
        bool missing = false; // the figure could not be measured (note says why)
    };

    // A measured row of section, without a target.
    static Row row(const std::string &section, const std::string &figure, double value, const std::string &unit,
                   int decimals, const std::string &note);

    void add(Row row) { rows_.push_back(std::move(row)); }
    // A figure that could not be measured.
    void addMissing(const std::string &section, const std::string &figure, const std::string &why);
    const std::vector<Row> &rows() const { return rows_; }

    std::string text() const;
    // {"label": ..., "rows": [{"section", "figure", "value", "unit", "target", "met", "note"}]}
    std::string json(const std::string &label) const;

private:
    std::vector<Row> rows_;
};
