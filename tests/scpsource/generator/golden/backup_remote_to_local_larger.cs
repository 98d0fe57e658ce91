//-----------------------------------------------------------------
//  File name   : backup_remote_to_local_larger
//  Description : Backup files/folders to a local or remote folder
//                                                           
//                Mono's C# compiler (mcs) is required; the binding
//                TarvoAutomation.dll is installed in the folder of
//                libtarvoautomation.so.7 (LIB below).
//                To compile:
//                mcs -r:Microsoft.CSharp -r:LIB/TarvoAutomation.dll backup_remote_to_local_larger
//                To run:
//                MONO_PATH=LIB mono backup_remote_to_local_larger.exe
//-----------------------------------------------------------------

using System;
public class tarvoautomationScript {
  public static void Main() {
    // invoke the tarvo automation object
    dynamic app = Tarvo.Automation.CreateObject("TarvoAutomation.Application");
    // set log file
    app.SetLogFile("backup_remote_to_local_larger.log");
    app.ConsoleLog = true;

    //-- Set script parameters here to make it easier to modify --
    string server_address = "ftp.example.com";
    int server_port = 2121;
    string login_name = "backup";
    string login_password = "secret";

    string backup_sourcepath = "/";
    string backup_destpath = "/srv/backup/ftp";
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

      // Set the source folder for the backup operation
      app.SetSource("remote", backup_sourcepath, "include", "");

      // Set the destination folder for the backup operation
      app.SetDestination("local", backup_destpath, "remove", "file=*.old");

      // Start backup operation
      app.BackupRun("bylargersize");
      if (app.IsBackupSuccess) {
        // Successfully completed backup operation
        string backup_success_message;
        backup_success_message = "Successfully completed backup operation (compare by largersize)";
        Console.WriteLine(backup_success_message);
      } else {
        // backup operation failed
        string backup_fail_message;
        backup_fail_message = "Backup operation (compare by largersize) failed";
        Console.WriteLine(backup_fail_message);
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

