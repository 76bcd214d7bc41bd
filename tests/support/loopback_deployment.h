#pragma once
#include "config/deployment_settings.h"
#include "support/loopback_cloud_service.h"

namespace velmora::test {

// Points the deployment settings at a loopback cloud (its API endpoint, pin and CA file, a test
// query and web address) for the object's lifetime, and restores them afterwards.
class LoopbackDeployment {
public:
    LoopbackDeployment(LoopbackCloudService& cloud, const std::string& webUrl) : saved_(deploymentSettings()) {
        auto& deployment = deploymentSettings();
        deployment.apiUrl = cloud.endpoint.url();
        deployment.apiQueryValue = "TestTest";
        deployment.apiPin = cloud.service.pin();
        deployment.caBundle = cloud.service.caFile();
        deployment.webUrl = webUrl;
    }
    ~LoopbackDeployment() { deploymentSettings() = saved_; }
    LoopbackDeployment(const LoopbackDeployment&) = delete;
    LoopbackDeployment& operator=(const LoopbackDeployment&) = delete;

private:
    const DeploymentSettings saved_;
};

}  // namespace velmora::test
