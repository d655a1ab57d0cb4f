/*
 * Keeps a UPnP mapping for the listening port on the local gateway, from a background thread.
 * StartMapPort launches the worker, which builds a mapper through the factory and hands it to
 * RunPortMapping; that renews the mapping until interrupted and then deletes it. Shutdown takes
 * two steps, InterruptPortMapping and then StopPortMapping. The thread object itself records
 * whether a worker exists and has no lock, so these calls must not overlap.
 */
#include <mapport.h>

#include <clientversion.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <tinyformat.h>
#include <util/thread.h>

#include <thread>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

namespace {

// Adapts miniupnpc to PortMapper and owns what the library allocates. FindGateway has to be called
// first, and once per object, because it fills the URLs and service data the other requests use.
class MiniupnpcPortMapper final : public PortMapper
{
public:
    ~MiniupnpcPortMapper() override
    {
        if (m_devlist) freeUPNPDevlist(m_devlist);
        // The URL set is only filled when some gateway was found.
        if (m_igd_result != 0) FreeUPNPUrls(&m_urls);
    }

    int FindGateway(std::string& lan_addr) override
    {
        int error = 0;
        m_devlist = upnpDiscover(2000, nullptr, nullptr, 0, 0, 2, &error);
        char lanaddr[64] = {};
        m_igd_result = UPNP_GetValidIGD(m_devlist, &m_urls, &m_data, lanaddr, sizeof(lanaddr));
        lan_addr = lanaddr;
        return m_igd_result;
    }

    int GetExternalIPAddress(std::string& address) override
    {
        char buf[40] = {};
        const int r = UPNP_GetExternalIPAddress(m_urls.controlURL, m_data.first.servicetype, buf);
        address = buf;
        return r;
    }

    int AddPortMapping(const std::string& ext_port, const std::string& int_port, const std::string& lan_addr,
                       const std::string& description) override
    {
        return UPNP_AddPortMapping(m_urls.controlURL, m_data.first.servicetype, ext_port.c_str(), int_port.c_str(),
                                   lan_addr.c_str(), description.c_str(), "TCP", nullptr, "0");
    }

    int DeletePortMapping(const std::string& ext_port) override
    {
        return UPNP_DeletePortMapping(m_urls.controlURL, m_data.first.servicetype, ext_port.c_str(), "TCP", nullptr);
    }

    std::string ErrorText(int code) override
    {
        const char* text = strupnperror(code);
        // Building a std::string from a null pointer is undefined, so a code without a text gives
        // an empty one.
        return text ? text : "";
    }

private:
    struct UPNPDev* m_devlist{nullptr};
    struct UPNPUrls m_urls {};
    struct IGDdatas m_data {};
    int m_igd_result{0};
};

std::thread g_upnp_worker;
CSleepInterrupter g_upnp_interrupt;

void UpnpThreadMain()
{
    // The worker owns the mapper, so the library's data is released on this thread after the
    // mapping has been deleted.
    std::unique_ptr<PortMapper> mapper = g_port_mapper_factory();
    RunPortMapping(*mapper, g_upnp_interrupt, PORT_MAPPING_RENEW_MINUTES * 60 * 1000);
}

} // namespace

std::unique_ptr<PortMapper> MakeMiniupnpcPortMapper() { return std::make_unique<MiniupnpcPortMapper>(); }

// Read when a worker starts, so a replacement has to be set before StartMapPort.
std::function<std::unique_ptr<PortMapper>()> g_port_mapper_factory = MakeMiniupnpcPortMapper;

void RunPortMapping(PortMapper& mapper, CSleepInterrupter& interrupt, int64_t refresh_millis)
{
    const std::string port = strprintf("%u", ListenPort());
    std::string lan_addr;
    const int r = mapper.FindGateway(lan_addr);
    // Only the result 1 is accepted; other nonzero results also end the run, though the mapper
    // still frees its URLs for them.
    if (r != 1) {
        LogFormatted("No valid UPnP IGDs found\n");
        return;
    }

    // Learning the external address is optional: whatever fails in this block, the port is still
    // mapped.
    if (g_discover) {
        std::string external;
        const int ext = mapper.GetExternalIPAddress(external);
        if (ext != 0) {
            LogFormatted("UPnP: GetExternalIPAddress() returned %d\n", ext);
        } else if (!external.empty()) {
            CNetAddr resolved;
            if (ResolveHostAddr(external, resolved, false)) {
                LogFormatted("UPnP: ExternalIPAddress = %s\n", resolved.ToStringIP());
                AddLocal(CService(resolved, ListenPort()), LocalScore::Upnp);
            }
        } else {
            LogFormatted("UPnP: GetExternalIPAddress failed.\n");
        }
    }

    const std::string description = "Vorn Core " + FullVersionText();
    // The first request goes out at once and is repeated after each full sleep, so a failed
    // attempt is tried again in the next round. An interrupted sleep ends the loop.
    do {
        const int code = mapper.AddPortMapping(port, port, lan_addr, description);
        if (code != 0) {
            LogFormatted("AddPortMapping(%s, %s, %s) failed with code %d (%s)\n", port, port, lan_addr, code, mapper.ErrorText(code));
        } else {
            LogFormatted("UPnP Port Mapping successful.\n");
        }
    } while (interrupt.SleepForMillis(refresh_millis));

    // The deletion is an argument of the log call, so it is carried out even when no log output is
    // active.
    LogFormatted("UPNP_DeletePortMapping() returned: %d\n", mapper.DeletePortMapping(port));
}

void StartMapPort()
{
    // A worker that has already returned stays joinable until StopPortMapping joins it, so a new
    // one cannot start before then.
    if (!g_upnp_worker.joinable()) {
        g_upnp_worker = std::thread([] { RunNamedThread("upnp", UpnpThreadMain); });
    }
}

void InterruptPortMapping()
{
    if (g_upnp_worker.joinable()) g_upnp_interrupt.Interrupt();
}

void StopPortMapping()
{
    if (g_upnp_worker.joinable()) {
        // Without an earlier InterruptPortMapping this waits as long as the renewal loop runs. The
        // reset follows the join, so the old worker cannot miss its signal and the next one can
        // sleep again.
        g_upnp_worker.join();
        g_upnp_interrupt.Reset();
    }
}
