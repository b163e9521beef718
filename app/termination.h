// The end of the program as the system asks for it: SIGTERM and SIGHUP, and the session's end.
#pragma once

namespace app {

// SIGTERM and SIGHUP make the live window's journal durable before the program ends as the
// signal would end it; so does the session's end. Once, after the application object is made.
void syncJournalOnTermination();

}  // namespace app
