#include <util/thread.h>

#include <logging.h>
#include <util/system.h>
#include <util/threadnames.h>

#include <exception>

#include <boost/thread/exceptions.hpp>

void RunNamedThread(const std::string& name, const std::function<void()>& body)
{
    RenameCurrentThread(std::string(name));
    try {
        LogFormatted("%s thread start\n", name);
        body();
        LogFormatted("%s thread exit\n", name);
    } catch (const boost::thread_interrupted&) {
        LogFormatted("%s thread interrupt\n", name);
        throw;
    } catch (const std::exception& e) {
        ReportExceptionAndContinue(&e, name);
        throw;
    } catch (...) {
        ReportExceptionAndContinue(nullptr, name);
        throw;
    }
}
