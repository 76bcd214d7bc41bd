#pragma once
#include <string>

namespace velmora {

// What an application tells the SDK about itself: the folder for the SDK's cache files and the
// tag that starts the user agent. Both are empty when not given.
class VelmoraSettings {
public:
    VelmoraSettings() = default;
    VelmoraSettings(std::string dataFolder, std::string applicationTag)
        : dataFolder_(std::move(dataFolder)), applicationTag_(std::move(applicationTag)) {}
    virtual ~VelmoraSettings() = default;

    std::string getDataFolder() const { return dataFolder_; }
    std::string getApplicationTag() const { return applicationTag_; }
    // The facade fills in a caller's empty tag.
    void setApplicationTag(std::string applicationTag) {
        applicationTag_ = std::move(applicationTag);
    }

private:
    std::string dataFolder_;
    std::string applicationTag_;
};

}  // namespace velmora
