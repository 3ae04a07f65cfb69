// An IPP printer's identity through libcups, with the communication
// library's own reading of it (the device ID it reports).
#include "PrinterModel.h"

#include <cups/cups.h>

#include <cstring>

#include "IppStatus.h"

namespace vlprinters {

// Splits the ID at each ';' and returns what follows the key in the first field that starts with
// MDL: in any letter case, so "MFG:VALTO;MDL:TN-500;" gives "TN-500". A field that is only "MDL:"
// has four characters and is passed over.
std::string model_of_device_id(const std::string& device_id)
{
    size_t start = 0;
    while (start < device_id.size()) {
        size_t end = device_id.find(';', start);
        // The last field need not end in ';': without one the rest of the text is taken.
        std::string field = device_id.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (field.size() > 4 && strncasecmp(field.c_str(), "MDL:", 4) == 0)
            return field.substr(4);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

PrinterIdentity ask_identity(const std::string& uri, int timeout_ms)
{
    PrinterIdentity identity;
    char scheme[32], userinfo[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userinfo, sizeof userinfo, host,
            sizeof host, &port, resource, sizeof resource)
        < HTTP_URI_STATUS_OK) {
        identity.problem = "its URI cannot be read";
        return identity;
    }
    // An ipps URI encrypts from the first byte; an ipp one turns to TLS only when the printer asks
    // for it.
    const bool tls = std::strcmp(scheme, "ipps") == 0;
    http_t* http = httpConnect2(host, port, nullptr, AF_UNSPEC,
        tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1, timeout_ms, nullptr);
    if (!http) {
        identity.problem = cupsLastErrorString() ? cupsLastErrorString() : "no connection";
        return identity;
    }
    // The connect call's timeout covers connecting alone; this one bounds the waits afterwards, in
    // seconds, so 3000 becomes 3.0.
    httpSetTimeout(http, timeout_ms / 1000.0, nullptr, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    static const char* const wanted[] = { "printer-device-id", "printer-make-and-model" };
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    // cupsDoRequest frees the request itself, so only the response is deleted below.
    ipp_t* response = cupsDoRequest(http, request, resource);
    // The success codes end here; a printer that answers with an IPP error counts as not answered.
    if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        identity.answered = true;
        ipp_attribute_t* mm = ippFindAttribute(response, "printer-make-and-model", IPP_TAG_TEXT);
        // The string belongs to the response, so it is copied before ippDelete.
        identity.make_and_model = mm && ippGetString(mm, 0, nullptr) ? ippGetString(mm, 0, nullptr) : "";
        identity.model = model_of_device_id(lkapi::ipp::device_id_from(response, {}));
    } else {
        identity.problem = cupsLastErrorString() ? cupsLastErrorString() : "no answer";
    }
    ippDelete(response);
    httpClose(http);
    return identity;
}

} // namespace vlprinters
