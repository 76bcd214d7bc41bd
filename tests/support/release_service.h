#pragma once
#include <functional>
#include <string>

#include "support/loopback_https_service.h"

namespace velmora::test {

// Makes `service` the update side of the API for one release:
//  - "/api" answers every request with the response in `responseFile` (a signed "UPDR"
//    response as the publish mode writes it, size-prefixed), framed as a service frames it
//    (lengthFramed): the whole answer to a batch holding one update request. A file that does
//    not verify as an "UPDR" response is answered as it is;
//  - "/files" + "/" + relative path answers each regular file under `filesFolder` with its
//    content, read when asked, so that a test can change a file after the start.
// Files added under the folder later are not served (404). Each answer to "/api" first calls
// `beforeListAnswer` when one is given (on the service's thread; it may wait).
void serveRelease(LoopbackHttpsService& service, const std::string& responseFile,
                  const std::string& filesFolder, std::function<void()> beforeListAnswer = {});

}  // namespace velmora::test
