#pragma once

namespace velmora {

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE instead of ending the
// process. A program whose log goes to a pipe must outlive the reader of that log: dying between
// two steps of its work would leave that work half done.
void ignoreBrokenPipes();

}  // namespace velmora
