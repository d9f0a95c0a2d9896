#pragma once

#include <string>

namespace inkdrop {

// The connection string for the insert. The server and inkdrop read one configuration file, and a
// server that reads from a standby lists it there; so unless the string or the PGTARGETSESSIONATTRS
// variable already chooses the kind of session, inkdrop asks for target_session_attrs=read-write and
// reaches the primary whichever host the string names first. A string that libpq cannot parse is
// returned unchanged, so that connecting reports libpq's own error.
std::string WithReadWriteSession(const std::string& conninfo, bool environmentChoosesSession);

}  // namespace inkdrop
