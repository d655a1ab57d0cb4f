#ifndef VORN_MW_FILE_FILEEXCEPTION_H
#define VORN_MW_FILE_FILEEXCEPTION_H

#include <mw/exceptions/DVLException.h>

#include <string>

// The one exception type of the MWEB file layer.
class FileException : public DVLException
{
public:
    FileException(const std::string& message, const std::string& operation)
        : DVLException("FileException", message, operation) {}
};

#endif // VORN_MW_FILE_FILEEXCEPTION_H
