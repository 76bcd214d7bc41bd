// Node paths: resolving a path text from a root or a start node, writing a node's path, and
// ancestry. All of it walks the lookups, so nodes come from memory first and then the file.
#include "cloud/cloud.h"
#include "cloud/node_path.h"
#include "database/mutable_node_data.h"
#include "velmora/log_site.h"

namespace velmora {

// Picks the root from the path prefix: the secret node for a secret-root prefix, otherwise the
// root at the parsed index. If the prefix does not parse or no such root exists, it answers null
// with an empty rest. Otherwise it resolves the text after the prefix.
void Cloud::getNode(const std::string& path, NodeTextDone done) {
    assertOnLoop();
    const std::optional<PathPrefix> prefix = parsePathPrefix(path);
    NodePtr root;
    if (prefix) {
        root = prefix->rootIndex == kNodeSecretRoot ? getSecretNode(prefix->secretId)
                                                    : getRoot(prefix->rootIndex);
    }
    if (!root) {
        deliver(done, NodePtr(), std::string());
        return;
    }
    std::string_view rest(path);
    // Trailing slashes are trimmed first, so "x/" and "x" resolve alike.
    while (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    // Only slashes after the prefix name the root itself.
    if (rest.size() <= prefix->length) {
        deliver(done, root, std::string());
        return;
    }
    // `prefix` is known to be set here, because a missing prefix leaves `root` null and returns
    // above.
    resolvePath(root->getId(), std::string(rest.substr(prefix->length)), std::move(done));
}

// Resolves one name per step with getNodeByName and recurses on the child. done gets the deepest
// node reached plus the part of the path not resolved. For example, "a/b/c" with no "b" under "a"
// answers node a with rest "b/c".
void Cloud::resolvePath(std::uint64_t startId, const std::string& path, NodeTextDone done) {
    assertOnLoop();
    // The deepest node found, with the part of the path it could not resolve.
    auto stopHere = [this, startId, done](std::string rest) {
        // The start node is read again by id, so the answer carries the node and not just its id.
        getNodeById(startId, [rest = std::move(rest), done](NodePtr start) {
            if (done) {
                done(std::move(start), rest);
            }
        });
    };
    // An empty path answers the start node itself with an empty rest.
    if (path.empty()) {
        stopHere(std::string());
        return;
    }
    const std::size_t slash = path.find('/');
    const std::string first = path.substr(0, slash);
    getNodeByName(startId, first, [this, path, slash, stopHere, done](NodePtr child) {
        if (!child) {
            // The rest handed on still includes the name that was not found.
            stopHere(path);
            return;
        }
        if (slash == std::string::npos) {
            if (done) {
                done(std::move(child), std::string());
            }
            return;
        }
        resolvePath(child->getId(), path.substr(slash + 1), done);
    });
}

// Same walk as resolvePath, but all or nothing: a missing name anywhere answers null and no
// remainder is kept.
void Cloud::getNodeByPath(std::uint64_t startId, const std::string& path, NodeDone done) {
    assertOnLoop();
    if (path.empty()) {
        getNodeById(startId, std::move(done));
        return;
    }
    const std::size_t slash = path.find('/');
    getNodeByName(startId, path.substr(0, slash), [this, path, slash, done](NodePtr child) {
        if (!child || slash == std::string::npos) {
            if (done) {
                done(std::move(child));
            }
            return;
        }
        getNodeByPath(child->getId(), path.substr(slash + 1), done);
    });
}

// Walks up the parents, putting "/name" in front at each step, until a root. The root adds its
// prefix; a root alone gives its prefix followed by "/". A missing node or a repeated parent ends
// with an empty string. For example, root R with folder "a" holding "b" gives the prefix of R
// followed by "/a/b".
void Cloud::getNodePath(std::uint64_t id, std::function<void(std::string)> done) {
    assertOnLoop();
    auto visited = std::make_shared<std::unordered_set<std::uint64_t>>();
    visited->insert(id);
    buildPath(id, std::string(), std::move(visited), id, std::move(done));
}

void Cloud::buildPath(std::uint64_t id, std::string path, IdSet visited, std::uint64_t start,
                      std::function<void(std::string)> done) {
    getNodeById(id, [this, path = std::move(path), visited, start, done](NodePtr node) mutable {
        if (!node) {
            if (done) {
                done(std::string());
            }
            return;
        }
        if (node->isRoot()) {
            if (path.empty()) {
                path = "/";
            }
            if (done) {
                done(rootPathPrefix(*node) + path);
            }
            return;
        }
        const std::uint64_t parent = node->getParent();
        // `visited` starts with the node itself, so a parent chain that comes back to any node
        // already seen is caught before it is followed.
        if (!visited->insert(parent).second) {
            logAt("velmora::Cloud::buildPath", spdlog::level::err,
                  "[cloud] Loop detected building the path of node {} at node {}", start, parent);
            if (done) {
                done(std::string());
            }
            return;
        }
        buildPath(parent, "/" + std::string(node->getName()) + path, visited, start, done);
    });
}

void Cloud::isDescendant(std::uint64_t ancestorId, std::uint64_t nodeId,
                         std::function<void(bool, bool)> done) {
    getAncestry(ancestorId, nodeId, [done](Ancestry ancestry) {
        if (done) {
            // The first flag says whether the walk got a clear answer, inside or outside. A loop
            // or a missing ancestor gives (false, false).
            const bool found = ancestry == Ancestry::kInside || ancestry == Ancestry::kOutside;
            done(found, ancestry == Ancestry::kInside);
        }
    });
}

void Cloud::getAncestry(std::uint64_t ancestorId, std::uint64_t nodeId,
                        std::function<void(Ancestry)> done) {
    assertOnLoop();
    auto visited = std::make_shared<std::unordered_set<std::uint64_t>>();
    ascend(ancestorId, nodeId, std::move(visited), std::move(done));
}

// A node counts as inside itself, since equality is tested before anything is read. A parent id of
// 0 ends the walk as outside. Each id read is recorded, so a parent cycle answers kLoop instead of
// recursing forever.
void Cloud::ascend(std::uint64_t ancestorId, std::uint64_t nodeId, IdSet visited,
                   std::function<void(Ancestry)> done) {
    if (nodeId == ancestorId) {
        deliver(done, Ancestry::kInside);
        return;
    }
    if (nodeId == 0) {
        deliver(done, Ancestry::kOutside);
        return;
    }
    if (!visited->insert(nodeId).second) {
        logAt("velmora::Cloud::ascend", spdlog::level::err,
              "[cloud] Loop detected checking the ancestors of node {}", nodeId);
        deliver(done, Ancestry::kLoop);
        return;
    }
    getNodeById(nodeId, [this, ancestorId, visited, done](NodePtr node) {
        // A node missing from both memory and file stops the walk as kUnknownAncestor.
        if (!node) {
            if (done) {
                done(Ancestry::kUnknownAncestor);
            }
            return;
        }
        ascend(ancestorId, node->getParent(), visited, done);
    });
}

}  // namespace velmora
