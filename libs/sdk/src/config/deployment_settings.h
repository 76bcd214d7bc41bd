#pragma once
#include <string>

namespace velmora {

// Settings that differ between deployments (production, a test service, the demo). Their
// values come from the build's CMake cache; tests change them in process before use.
struct DeploymentSettings {
    std::string apiUrl;     // API endpoint, e.g. "https://host/api"
    std::string apiQueryValue;  // the 8 characters of the fixed query of every API URL
    std::string apiPin;     // libcurl public-key pin of the API host ("sha256//..."), may be empty
    std::string webUrl;     // web address used for share links
    std::string caBundle;   // CA bundle file; empty means the system store
    std::string updateKey;  // hex of the DER public key that verifies update signatures
};

// The fixed query of every API URL: "a=" followed by the deployment's 8-character value.
std::string fixedApiQuery(const DeploymentSettings& settings);

// The process-wide settings. Not synchronised: change them only before the SDK starts.
DeploymentSettings& deploymentSettings();

}  // namespace velmora
