// UPnP port mapping: asks the Internet gateway to forward the listening port,
// renews the mapping while the node runs and removes it at shutdown.
#ifndef VORN_MAPPORT_H
#define VORN_MAPPORT_H

#include <util/threadinterrupt.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/** The gateway requests the port mapping makes; the real one speaks UPnP through miniupnpc. */
class PortMapper
{
public:
    virtual ~PortMapper() = default;
    /** Discovers devices (2 s wait) and looks for a gateway: 1 for a connected one, 0 for none, other values for an unusable one. */
    virtual int FindGateway(std::string& lan_addr) = 0;
    /** The gateway's external address text (may be empty); 0 on success. */
    virtual int GetExternalIPAddress(std::string& address) = 0;
    /** Maps TCP ext_port to int_port on lan_addr with no lease limit; 0 on success, else an error code. */
    virtual int AddPortMapping(const std::string& ext_port, const std::string& int_port, const std::string& lan_addr,
                               const std::string& description) = 0;
    /** Removes the TCP mapping of ext_port; the result code. */
    virtual int DeletePortMapping(const std::string& ext_port) = 0;
    /** A text for an error code. */
    virtual std::string ErrorText(int code) = 0;
};

/** Makes the mapper each run of the mapping thread uses; miniupnpc's unless a test replaced it. */
extern std::function<std::unique_ptr<PortMapper>()> g_port_mapper_factory;
/** miniupnpc's mapper. */
std::unique_ptr<PortMapper> MakeMiniupnpcPortMapper();

/** How often the mapping is renewed. */
static constexpr int64_t PORT_MAPPING_RENEW_MINUTES = 20;

/**
 * The mapping thread's work: find the gateway, learn the external address when discovering, map the
 * listening port and renew it every refresh_millis until interrupted, then remove it.
 */
void RunPortMapping(PortMapper& mapper, CSleepInterrupter& interrupt, int64_t refresh_millis);

/** Starts the "upnp" thread unless one exists (also one that ended and was not stopped). */
void StartMapPort();
/** Wakes the thread so that it removes the mapping and ends; never blocks. */
void InterruptPortMapping();
/** Joins the thread and clears the interruption, so that a later start runs a new thread. */
void StopPortMapping();

#endif // VORN_MAPPORT_H
