// Preloaded into tillscribe by bench/capture-pipeline.sh for its "unsynced"
// round: fsync and fdatasync do nothing, so the round beside it shows what
// syncing every write of the capture buffer costs.
extern "C" int fsync(int)
{
    return 0;
}

extern "C" int fdatasync(int)
{
    return 0;
}
