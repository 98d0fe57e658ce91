/*
 * Works out the neighbour of a page from the page itself and the job's flags; no history of
 * visited pages is kept. next_page and prev_page are two separate tables that have to mirror each
 * other, so a page put into one needs its counterpart in the other. The jobs' branches join again
 * at the connection and e-mail pages, and going back from there uses last_job_page and
 * job_is_local to find the branch the user came from.
 */
#include "scpsource/wizard/page_order.h"

namespace scriptwiz {

namespace {

// The page that follows the job's own pages: the connection page for a job with a remote side,
// else straight the e-mail page.
Page after_job_pages(bool local) { return local ? Page::Email : Page::Connect; }

// The last page of the job before the connection page (or the e-mail page).
Page last_job_page(Task task) {
    // The empty task has no pages of its own, so its last one is the job page.
    switch (task) {
        case Task::Download: return Page::PostDownload;
        case Task::Upload: return Page::PostUpload;
        case Task::Sync: return Page::SyncDestRules;
        case Task::Backup: return Page::BackupDestRules;
        case Task::Compare: return Page::CompareFolders;
        default: return Page::SelectTask;
    }
}

bool job_is_local(const PageFlow& f) {
    // Only the flag of the chosen job counts: sync_local may still be set while a backup is
    // chosen. Downloads and uploads are never local.
    switch (f.task) {
        case Task::Sync: return f.sync_local;
        case Task::Backup: return f.backup_local;
        case Task::Compare: return f.compare_local;
        default: return false;
    }
}

}  // namespace

Page next_page(const PageFlow& f, Page page) {
    switch (page) {
        case Page::SelectTask:
            switch (f.task) {
                case Task::Download: return Page::Download;
                case Task::Upload: return Page::Upload;
                case Task::Sync: return Page::SyncType;
                case Task::Backup: return Page::BackupType;
                case Task::Compare: return Page::CompareType;
                // The empty task skips the connection and e-mail pages.
                default: return Page::SelectOutput;
            }
        case Page::Download: return Page::PostDownload;
        case Page::Upload: return Page::PostUpload;
        case Page::PostDownload:
        // A transfer has a remote side in every case, so no flag is asked.
        case Page::PostUpload: return Page::Connect;
        case Page::SyncType: return Page::SyncFolders;
        case Page::SyncFolders: return Page::SyncSourceRules;
        case Page::SyncSourceRules: return Page::SyncDestRules;
        case Page::SyncDestRules: return after_job_pages(f.sync_local);
        case Page::BackupType: return Page::BackupFolders;
        case Page::BackupFolders: return Page::BackupSourceRules;
        case Page::BackupSourceRules: return Page::BackupDestRules;
        case Page::BackupDestRules: return after_job_pages(f.backup_local);
        case Page::CompareType: return Page::CompareFolders;
        case Page::CompareFolders: return after_job_pages(f.compare_local);
        case Page::Connect: return Page::Email;
        case Page::Email: return Page::SelectOutput;
        case Page::SelectOutput: return Page::OutputFile;
        default: return Page::None;
    }
}

Page prev_page(const PageFlow& f, Page page) {
    switch (page) {
        case Page::Download:
        case Page::Upload:
        case Page::SyncType:
        case Page::BackupType:
        case Page::CompareType: return Page::SelectTask;
        case Page::PostDownload:
        case Page::PostUpload:
            // The task decides here, not the page: with any other task, both pages lead back to
            // the job page.
            return f.task == Task::Download ? Page::Download : f.task == Task::Upload ? Page::Upload : Page::SelectTask;
        case Page::SyncFolders: return Page::SyncType;
        case Page::SyncSourceRules: return Page::SyncFolders;
        case Page::SyncDestRules: return Page::SyncSourceRules;
        case Page::BackupFolders: return Page::BackupType;
        case Page::BackupSourceRules: return Page::BackupFolders;
        case Page::BackupDestRules: return Page::BackupSourceRules;
        case Page::CompareFolders: return Page::CompareType;
        case Page::Connect: return last_job_page(f.task);
        case Page::Email:
            // This has to come before the local test, which is false for the empty task and would
            // lead to the connection page.
            if (f.task == Task::Empty) return Page::SelectTask;
            // A local synchronisation goes back to SyncDestRules, a remote one to Connect, as
            // next_page led here.
            return job_is_local(f) ? last_job_page(f.task) : Page::Connect;
        case Page::SelectOutput: return f.task == Task::Empty ? Page::SelectTask : Page::Email;
        case Page::OutputFile: return Page::SelectOutput;
        default: return Page::None;
    }
}

}  // namespace scriptwiz
