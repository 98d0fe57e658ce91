// The order of the script wizard's pages. It depends only on the chosen job and, for the
// synchronisation, backup and comparison jobs, on whether both folders are local (such a job has
// no connection page). Every page is reached from the job page; the output and file pages end
// every run.
#pragma once

namespace scriptwiz {

enum class Task { Download, Upload, Sync, Backup, Compare, Empty };

enum class Page {
    None,
    SelectTask,
    SelectOutput,
    OutputFile,
    Download,
    Upload,
    PostDownload,
    PostUpload,
    Email,
    Connect,
    SyncType,
    SyncFolders,
    SyncSourceRules,
    SyncDestRules,
    BackupType,
    BackupFolders,
    BackupSourceRules,
    BackupDestRules,
    CompareType,
    CompareFolders,
};

// What the order depends on.
struct PageFlow {
    Task task = Task::Empty;
    bool sync_local = false;     // the synchronisation is local to local
    bool backup_local = false;   // the backup is local to local
    bool compare_local = false;  // the comparison is local to local
};

// The page after `page` (None after the last) and before it (None before the first).
Page next_page(const PageFlow& flow, Page page);
Page prev_page(const PageFlow& flow, Page page);

}  // namespace scriptwiz
