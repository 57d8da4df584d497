// Further view requests: asking for a file by name, finding it on the download paths and fast
// index files, and the host's file-security list.
#pragma once

namespace kx {

struct Session;

struct ViewRequestState {
};

// Door mode, start-up step 19: the first request from PCBDOOR, then the caller is asked until a
// file is found (s.targetFile set); an empty answer ends the session through FinishView.
void RunDoorRequests(Session& s);

}  // namespace kx
