/*
 * Wraps a USB transport so that all links opened through it can be made to fail together, by one
 * atomic flag they share with it. Once the flag is set, open reports NotFound and transfers on
 * open links report Io, while listing, arrival watching and state keeping still go to the inner
 * transport.
 */
#include "usb/CuttableTransport.h"

namespace usb {

namespace {

class CuttableLink : public UsbDeviceLink {
public:
    CuttableLink(std::unique_ptr<UsbDeviceLink> inner, std::shared_ptr<std::atomic<bool>> cut)
        : inner_(std::move(inner))
        , cut_(std::move(cut))
    {
    }

    TransferResult control(const ControlSetup &setup, uint8_t *data, unsigned timeoutMs) override
    {
        // Checked only before the call, so a transfer already under way in the inner link runs to
        // its end.
        if (cut_->load())
            return TransferResult{UsbError::Io, 0};
        return inner_->control(setup, data, timeoutMs);
    }

    UsbError setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override
    {
        if (cut_->load())
            return UsbError::Io;
        return inner_->setAltSetting(interfaceNumber, alternateSetting);
    }

    uint8_t interfaceNumber() const override { return inner_->interfaceNumber(); }

private:
    std::unique_ptr<UsbDeviceLink> inner_;
    // Shared ownership keeps the flag valid for a link that outlives its transport.
    std::shared_ptr<std::atomic<bool>> cut_;
};

} // namespace

CuttableTransport::CuttableTransport(std::shared_ptr<UsbTransport> inner)
    : inner_(std::move(inner))
    , cut_(std::make_shared<std::atomic<bool>>(false))
{
}

std::unique_ptr<ArrivalWatch> CuttableTransport::watchArrivals(std::function<void()> onChange)
{
    return inner_->watchArrivals(std::move(onChange));
}

std::vector<DfuInterfaceInfo> CuttableTransport::listDfuInterfaces()
{
    return inner_->listDfuInterfaces();
}

std::unique_ptr<UsbDeviceLink> CuttableTransport::open(const std::string &path, UsbError *error)
{
    if (isCut()) {
        // The caller may pass null when it does not need the reason.
        if (error)
            *error = UsbError::NotFound;
        return nullptr;
    }
    std::unique_ptr<UsbDeviceLink> link = inner_->open(path, error);
    // The inner open was given error directly, so its own reason is passed on.
    if (!link)
        return nullptr;
    return std::make_unique<CuttableLink>(std::move(link), cut_);
}

std::string CuttableTransport::keepState()
{
    return inner_->keepState();
}

std::string CuttableTransport::keepDeviceState(const std::string &path)
{
    return inner_->keepDeviceState(path);
}

} // namespace usb
