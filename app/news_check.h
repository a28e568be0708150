#pragma once

struct RunOptions;

// Whether the news page at `url` answers with a page: a request is sent and its status judged.
// False when the server cannot be reached or answers with an error status, which the browser
// would show as its own error page or as the server's.
bool NewsPageAnswers(const RunOptions& options, const char* url);
