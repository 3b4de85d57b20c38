// tillscribe-cli receipts: finds receipts in a folder's capture files by
// number, clerk, day, total, exception or text, through the folder's
// receipt index (brought up to date first).
#pragma once

namespace tillscribe {

int RunReceiptsCommand(int argc, char **argv);

} // namespace tillscribe
