// The result line: the one-line outcome of the last device operation.
#pragma once

#include <QString>

class GsmOut;
class GsmIn;

namespace sendrun {

// "ERROR <code> : <description>", "SUCCESS, MessageReference = <n>" or "SUCCESS".
QString formatResult(int code, bool sending, int messageReference, const QString &description);

// Reads the outcome from `out` (bSend) or `in`; the description always comes from `in`.
// The code read is returned through `code` when given.
QString GetResult(GsmOut &out, GsmIn &in, bool bSend, bool bSending, int *code = nullptr);

} // namespace sendrun
