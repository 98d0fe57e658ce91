//-----------------------------------------------------------------
//  File Name   : download_quoting
//  Description : Download files/folders from a remote server
//                                                           
//                Mono's C# compiler (mcs) is required; the binding
//                TarvoAutomation.dll is installed in the folder of
//                libtarvoautomation.so.7 (LIB below).
//                To compile:
//                mcs -r:Microsoft.CSharp -r:LIB/TarvoAutomation.dll download_quoting
//                To run:
//                MONO_PATH=LIB mono download_quoting.exe
//-----------------------------------------------------------------

using System;
public class tarvoautomationScript {
  public static void Main() {
    // invoke the tarvo automation object
    dynamic app = Tarvo.Automation.CreateObject("TarvoAutomation.Application");
    // set log file
    app.SetLogFile("download_quoting.log");
    app.ConsoleLog = true;

    //-- Set script parameters here to make it easier to modify --
    string server_address = "ftp.example.com";
    int server_port = 21;
    string login_name = "dom\\user";
    string login_password = "p\"a\\ss'\" & x";

    string local_path = "/data/in/sub";
    string remote_path = "/B\u00FCcher";
    string remote_itemname = "quote\" back\\slash #hash \u65E5\u672C.txt";
    //------------------------------------------------------------

    // Set the action to take if a duplicate file with the same name already exists in the destination folder
    app.SetDupeRules("bysize", "overwrite", "overwrite", "overwrite");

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

      // Set the local and remote paths; the job goes on only in both of them
      app.FTPSetPath("local", local_path);
      if (app.IsFTPSuccess) {
        app.FTPSetPath("remote", remote_path);
        if (app.IsFTPSuccess) {

          // Download the file from the remote server
          app.FTPDownload("file", remote_itemname, "");
          if (app.IsFTPSuccess) {
            // Successfully downloaded file from remote server
            string download_success_message;
            download_success_message = "Successfully downloaded file " + remote_itemname;
            Console.WriteLine(download_success_message);

            // Move file
            app.FTPMoveLocal(remote_itemname, "/data/done \"x\"");
            if (app.IsFTPSuccess) {
              // Successfully moved file
              string move_success_message;
              move_success_message = "Successfully moved file " + remote_itemname;
              Console.WriteLine(move_success_message);
            } else {
              // Failed to move file
              string move_error_message;
              move_error_message = "Failed to move file " + remote_itemname;
              Console.WriteLine(move_error_message);
              Environment.ExitCode = 1;
            }

            // Run local program
            app.FTPRunProgram("/opt/tools/run \"me\"", "--name=\"a b\" \\n", "", "", 0, 0);
            if (app.IsFTPSuccess) {
              // Successfully ran local program
              string runprogram_success_message;
              runprogram_success_message = "Successfully ran local program /opt/tools/run \"me\" with parameters --name=\"a b\" \\n";
              Console.WriteLine(runprogram_success_message);
            } else {
              // Failed to run local program
              string runprogram_error_message;
              runprogram_error_message = "Failed to run local program /opt/tools/run \"me\" with parameters --name=\"a b\" \\n";
              Console.WriteLine(runprogram_error_message);
              Environment.ExitCode = 1;
            }
          } else {
            // Failed to download file from remote server
            string download_error_message;
            download_error_message = "Failed to download file " + remote_itemname;
            Console.WriteLine(download_error_message);
            Environment.ExitCode = 1;
          }
        } else {
          // Could not change to the remote folder: nothing is transferred
          string remote_folder_error_message;
          remote_folder_error_message = "Could not change to remote folder " + remote_path;
          Console.WriteLine(remote_folder_error_message);
          Environment.ExitCode = 1;
        }
      } else {
        // Could not change to the local folder: nothing is transferred
        string local_folder_error_message;
        local_folder_error_message = "Could not change to local folder " + local_path;
        Console.WriteLine(local_folder_error_message);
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

