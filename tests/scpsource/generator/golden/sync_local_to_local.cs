//-----------------------------------------------------------------
//  File name   : sync_local_to_local
//  Description : Sync files/folders with a local or remote folder
//                                                           
//                Mono's C# compiler (mcs) is required; the binding
//                TarvoAutomation.dll is installed in the folder of
//                libtarvoautomation.so.7 (LIB below).
//                To compile:
//                mcs -r:Microsoft.CSharp -r:LIB/TarvoAutomation.dll sync_local_to_local
//                To run:
//                MONO_PATH=LIB mono sync_local_to_local.exe
//-----------------------------------------------------------------

using System;
public class tarvoautomationScript {
  public static void Main() {
    // invoke the tarvo automation object
    dynamic app = Tarvo.Automation.CreateObject("TarvoAutomation.Application");
    // set log file
    app.SetLogFile("sync_local_to_local.log");
    app.ConsoleLog = true;

    //-- Set script parameters here to make it easier to modify --
    string sync_sourcepath = "/data/a";
    string sync_destpath = "/data/b";
    //------------------------------------------------------------

    // Set the source folder used for the sync operation
    app.SetSource("local", sync_sourcepath, "includeall", "");

    // Set the destination folder used for the sync operation
    app.SetDestination("local", sync_destpath, "removeall", "");

    // Start sync operation
    // m_sync_isrefresh == false
    app.SyncRun("bysize");
    if (app.IsSyncSuccess) {
      // Successfully completed sync operation
      string sync_success_message;
      sync_success_message = "Successfully completed sync operation (compare by size)";
      Console.WriteLine(sync_success_message);
    } else {
      // Sync operation failed
      string sync_fail_message;
      sync_fail_message = "Sync operation (compare by size) failed";
      Console.WriteLine(sync_fail_message);
      Environment.ExitCode = 1;
    }

  }
}

