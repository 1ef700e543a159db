#pragma once

#include "net/http_client.h"

namespace tessel::services {

// The services' and the installer's names for the HTTP seam.
using MCPHTTPRequest = net::HttpRequest;
using MCPHTTPResponse = net::HttpResponse;
using MCPHTTPError = net::HttpError;
using MCPHTTPClient = net::HttpClient;

}  // namespace tessel::services
