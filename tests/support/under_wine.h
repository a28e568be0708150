#pragma once

// Whether this test program runs under Wine rather than on Windows or Linux: for the few checks
// whose outcome Wine cannot show (it says so when it skips them).
bool UnderWine();
