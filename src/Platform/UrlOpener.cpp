/*
 * Maps each UrlOpener error to a fixed sentence for the user; a value outside the enum gets a
 * generic one.
 */
#include "Platform/UrlOpener.h"

namespace tarvona {

std::string_view UrlOpener::description(Error e)
{
    switch (e) {
    case Error::launchFailed: return "The URL opener could not be started.";
    case Error::openFailed: return "The system could not open the URL.";
    case Error::recordFailed: return "The opened URL could not be recorded.";
    }
    return "The URL could not be opened.";
}

} // namespace tarvona
