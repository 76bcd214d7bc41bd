#pragma once

// The node, secret folder and share-link actions, one class per file.
#include "action/add_nodes_action.h"
#include "action/copy_node_action.h"
#include "action/create_link_action.h"
#include "action/delete_node_action.h"
#include "action/get_children_action.h"
#include "action/get_link_info_action.h"
#include "action/get_node_action.h"
#include "action/get_node_tree_action.h"
#include "action/get_nodes_action.h"
#include "action/get_path_action.h"
#include "action/get_root_action.h"
#include "action/manage_secrets_action.h"
#include "action/move_node_action.h"
#include "action/rename_node_action.h"

