//-----------------------------------------------------------------
//  File Name   : compare_local_to_local_larger
//  Description : Compare folder with other local or remote folders
//                                                           
//                Mono's C# compiler (mcs) is required; the binding
//                TarvoAutomation.dll is installed in the folder of
//                libtarvoautomation.so.7 (LIB below).
//                To compile:
//                mcs -r:Microsoft.CSharp -r:LIB/TarvoAutomation.dll compare_local_to_local_larger
//                To run:
//                MONO_PATH=LIB mono compare_local_to_local_larger.exe
//-----------------------------------------------------------------

using System;
public class tarvoautomationScript {
  public static void Main() {
    // invoke the tarvo automation object
    dynamic app = Tarvo.Automation.CreateObject("TarvoAutomation.Application");
    // set log file
    app.SetLogFile("compare_local_to_local_larger.log");
    app.ConsoleLog = true;

    //-- Set script parameters here to make it easier to modify --
    string compare_sourcepath = "/data/a";
    string compare_destpath = "/data/b";
    //------------------------------------------------------------

    // Set the source folder for the compare operation
    app.SetSource("local", compare_sourcepath, "includeall", "");

    // Set the destination folder for the compare operation
    app.SetDestination("local", compare_destpath, "preserveall", "");

    // Start compare operation
    app.CompareRun("bylargersize");
    if (app.IsCompareSuccess) {
      // Successfully completed compare operation
      string compare_success_message;
      compare_success_message = "Successfully completed compare operation (compare by largersize)";
      Console.WriteLine(compare_success_message);

      // Display compare results
      dynamic sourceonly = app.GetCompareList("sourceonly");
      if (sourceonly.Count > 0) {
        Console.WriteLine("Folders are not identical - unique items present in source folder");
      }
      dynamic destinationonly = app.GetCompareList("destinationonly");
      if (destinationonly.Count > 0) {
        Console.WriteLine("Folders are not identical - unique items present in destination folder");
      }
      dynamic nonidentical = app.GetCompareList("nonidentical");
      if (nonidentical.Count > 0) {
        Console.WriteLine("Folders are not identical - some file content is different");
      }
    } else {
      // compare operation failed
      string compare_fail_message;
      compare_fail_message = "Compare operation (compare by largersize) failed";
      Console.WriteLine(compare_fail_message);
      Environment.ExitCode = 1;
    }

  }
}

