// The backup list: the scan of the valid backups beside the executable and
// the list control it fills, newest first.
#pragma once

namespace bvl {

// User-interface thread. Does nothing while an operation runs: a scan asked
// for then is dropped, not queued.
void startBackupScan();
// User-interface thread, for msgBackupScanDone.
void finishBackupScan();

}  // namespace bvl
