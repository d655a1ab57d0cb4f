// A scripted UPnP gateway for the port-mapping tests: fixed answers, and a
// record of every request.
#ifndef VORN_TEST_UTIL_FAKE_PORT_MAPPER_H
#define VORN_TEST_UTIL_FAKE_PORT_MAPPER_H

#include <mapport.h>

#include <functional>
#include <string>
#include <vector>

class FakePortMapper final : public PortMapper
{
public:
    // Answers.
    int gateway_result{1};
    std::string lan_addr{"192.168.1.20"};
    int external_result{0};
    std::string external_addr;
    std::vector<int> add_results; //!< per AddPortMapping call; 0 when the list has run out
    int delete_result{0};
    /** Runs after each AddPortMapping with the number of calls so far. */
    std::function<void(int)> after_add;
    /** Runs after DeletePortMapping. */
    std::function<void()> after_delete;

    // Record.
    std::vector<std::string> calls;

    int FindGateway(std::string& lan) override
    {
        calls.push_back("discover");
        lan = lan_addr;
        return gateway_result;
    }
    int GetExternalIPAddress(std::string& address) override
    {
        calls.push_back("external");
        address = external_addr;
        return external_result;
    }
    int AddPortMapping(const std::string& ext_port, const std::string& int_port, const std::string& lan,
                       const std::string& description) override
    {
        calls.push_back("add " + ext_port + " " + int_port + " " + lan + " " + description);
        const size_t n = m_adds++;
        const int r = n < add_results.size() ? add_results[n] : 0;
        if (after_add) after_add(static_cast<int>(m_adds));
        return r;
    }
    int DeletePortMapping(const std::string& ext_port) override
    {
        calls.push_back("delete " + ext_port);
        if (after_delete) after_delete();
        return delete_result;
    }
    std::string ErrorText(int code) override { return "error " + std::to_string(code); }

private:
    size_t m_adds{0};
};

#endif // VORN_TEST_UTIL_FAKE_PORT_MAPPER_H
