//-----------------------------------------------------------------
//  File name   : sync_local_to_remote_rules
//  Description : Sync files/folders with a local or remote folder
//                                                           
//                Mono's C# compiler (mcs) is required; the binding
//                TarvoAutomation.dll is installed in the folder of
//                libtarvoautomation.so.7 (LIB below).
//                To compile:
//                mcs -r:Microsoft.CSharp -r:LIB/TarvoAutomation.dll sync_local_to_remote_rules
//                To run:
//                MONO_PATH=LIB mono sync_local_to_remote_rules.exe
//-----------------------------------------------------------------

using System;
public class tarvoautomationScript {
  public static void Main() {
    // invoke the tarvo automation object
    dynamic app = Tarvo.Automation.CreateObject("TarvoAutomation.Application");
    // set log file
    app.SetLogFile("sync_local_to_remote_rules.log");
    app.ConsoleLog = true;

    //-- Set script parameters here to make it easier to modify --
    string server_address = "ftp.example.com";
    int server_port = 21;
    string login_name = "tester";
    string login_password = "secret";

    string sync_sourcepath = "/data/site";
    string sync_destpath = "/www/htdocs";
    //------------------------------------------------------------

    // set these properties for the connect command
    app.Host = server_address;
    app.User = login_name;
    app.Pass = login_password;
    app.FTPConnect(server_port);

    //check if the connection was successful - continue only if successful
    if (app.IsFTPSuccess) {
      // Successfully connected to remote server
      string connect_success_message;
      connect_success_message = "Successfully connected to remote server at " + server_address + " on port " + server_port + " for user " + login_name;
      Console.WriteLine(connect_success_message);

      // Set the source folder used for the sync operation
      app.SetSource("local", sync_sourcepath, "exclude", "file=*.tmp folder=cache  file=*.bak folder=*.bak ");

      // Set the destination folder used for the sync operation
      app.SetDestination("remote", sync_destpath, "preserve", "folder=stats  file=.htaccess");

      // Start sync operation
      // m_sync_isrefresh == false
      app.SyncRun("bynewerdate");
      if (app.IsSyncSuccess) {
        // Successfully completed sync operation
        string sync_success_message;
        sync_success_message = "Successfully completed sync operation (compare by newerdate)";
        Console.WriteLine(sync_success_message);
      } else {
        // Sync operation failed
        string sync_fail_message;
        sync_fail_message = "Sync operation (compare by newerdate) failed";
        Console.WriteLine(sync_fail_message);
        Environment.ExitCode = 1;
      }


      // disconnect from the remote site
      app.FTPDisconnect();

    } else {
      // Could not connect to remote server
      string connect_error_message;
      connect_error_message = "Could not connect to " + server_address + " on port " + server_port + " for user " + login_name;
      Console.WriteLine(connect_error_message);
      Environment.ExitCode = 1;
    }
  }
}

