#pragma once

#include <cstdint>
#include <string>

#include "progress/transfer_tally.h"

// "12.5 MB": decimal units (a thousand bytes to the KB, as the rate cap counts them), one
// decimal place from KB on.
std::string FormatBytes(uint64_t bytes);

// "1 分 43 秒" as GBK bytes: hours and minutes from an hour on, minutes and seconds from a
// minute on, else seconds.
std::string FormatDuration(int64_t seconds);

// The progress dialog's line under the file label, GBK bytes: "已下载 120.5 MB / 450.0 MB，
// 3.2 MB/s，剩余 1 分 43 秒". Without a total for the whole run only what has come and the rate;
// without a rate (the first second) no rate and no time left; empty before anything is to be
// downloaded.
std::string TransferLine(const TransferFigures& figures);
