// The read request: choosing members to read (and, in flag mode, to flag), with every refusal,
// the wildcard walk and the disk-space check.
#pragma once

#include <string>

namespace kx {

struct Session;

// The R command: availability and memory, then the selection in read mode. Returns to the view
// prompt.
void StartReadRequest(Session& s);

// The selection in s.req.mode (read mode from StartReadRequest; flag mode from the F command,
// with its own checks made and the operation word "Flag" set). Returns to the view prompt.
void SelectMembers(Session& s);

// May this name be read (configuration line 19)? false: refused, with the refusal shown unless
// in a wildcard walk; the caller goes on as the refusal rules say.
bool CheckMemberType(Session& s, const std::string& name);
// CheckMemberType's refusal line (none in a wildcard walk).
void RefuseMemberType(Session& s);

// The name rule alone (no message).
bool MemberTypeAllowed(int readMode, const std::string& name);

}  // namespace kx
