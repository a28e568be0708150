#pragma once

// Worker threads started the framework's way: the procedure gets one parameter, the thread runs
// at once and detached, and its thread object deletes itself when the procedure returns.
class CWinThread;

using AfxThreadProc = unsigned (*)(void* parameter);

// Starts `procedure(parameter)` on a new thread. Null when no thread could be started. The
// object belongs to the thread: it must not be used once the procedure may have returned.
CWinThread* AfxBeginThread(AfxThreadProc procedure, void* parameter);
