#pragma once

// The processors of inboxes, records and link sessions, one class per file.
#include "action/create_inbox_action.h"
#include "action/get_inbox_info_action.h"
#include "action/get_record_info_action.h"
#include "action/login_link_action.h"
#include "action/logout_link_action.h"
#include "action/remove_from_record_action.h"
#include "action/set_inbox_info_action.h"
#include "action/set_record_info_action.h"
#include "action/set_record_status_action.h"
#include "action/upload_to_record_action.h"
