#pragma once

// The transfer, streaming, metadata and speed-limit actions, one class per file.
#include "action/backup_action.h"
#include "action/cancel_transfers_action.h"
#include "action/clear_finished_transfers_action.h"
#include "action/download_action.h"
#include "action/download_metadata_action.h"
#include "action/download_zip_action.h"
#include "action/get_transfer_speed_limit_action.h"
#include "action/get_transfers_action.h"
#include "action/set_transfer_speed_limit_action.h"
#include "action/stream_action.h"
#include "action/upload_action.h"
#include "action/upload_metadata_action.h"
