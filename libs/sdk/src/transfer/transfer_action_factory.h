#pragma once
#include "transfer/transfer_manager.h"

namespace velmora {

// Builds the transfer action processor of each class the transfer manager chooses.
TransferManager::ActionFactory transferActionFactory();

}  // namespace velmora
