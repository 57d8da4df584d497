// The swap route around a child program, shared by the viewer and the maintenance manager.
// Linux needs no swapping, but what a user sees stays: the swap file is created in the place the
// program names, a failure to create it is reported with its number, the child runs, and the
// file is deleted afterwards.
#pragma once

#include <functional>
#include <string>

#include "platform/child.h"
#include "platform/files.h"

namespace kx {

struct SwapRunResult {
  bool swapFileFailed = false;  // the swap file could not be created; the child did not run
  int swapError = 0;            // errno of that failure
  ChildResult child;            // what the runner reported (started = false when not run)
};

// Creates `swapFileDosPath` (through `files`), runs `request` through `runner` with
// `stillWanted`, then deletes the swap file. When the file cannot be created the child is not
// run and swapFileFailed / swapError say why.
SwapRunResult SwapAndRun(Files& files, ChildRunner& runner, const std::string& swapFileDosPath,
                         const ChildRequest& request, const std::function<bool()>& stillWanted);

// "Error: " + code + " attempting to swap for shell"
std::string SwapErrorText(int code);

}  // namespace kx
