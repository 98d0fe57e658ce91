// Late binding to the automation library for C# programs run by Mono, which has no COM activation:
//
//   dynamic app = Tarvo.Automation.CreateObject("TarvoAutomation.Application");
//   app.Host = "ftp.example.com";
//   app.FTPConnect(21);
//   foreach (dynamic item in app.FTPGetList("remote", 1)) Console.WriteLine(item.Name);
//
// CreateObject loads the library of the ProgID (from $TARVO_COM_LIBRARY_DIR when that is set, else the
// one installed beside this binding, else by its name through the dynamic loader's rules), asks its
// DllGetClassObject for the class factory and creates the object.
// Every member is then bound by name through the object's IDispatch (GetIDsOfNames, Invoke), as a
// VBScript host does. The library's BSTR is a malloc'd block holding the length in bytes (4 bytes), the
// UTF-16 text and a NUL; its VARIANT is 16 bytes: the type at offset 0, the value at offset 8.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Dynamic;
using System.Runtime.InteropServices;

namespace Tarvo {

public sealed class AutomationException : Exception {
  public AutomationException(string message) : base(message) { }
}

public static class Automation {
  const string LIBRARY_DIR_VARIABLE = "TARVO_COM_LIBRARY_DIR";

  struct ProgId {
    public string Name, Library;
    public Guid Clsid;
  }
  static readonly ProgId[] PROGIDS = {
    new ProgId { Name = "TarvoAutomation.Application", Library = "libtarvoautomation.so.7",
                 Clsid = new Guid("B7DC2829-CBC0-46CD-8751-4A2D6D67AD2C") },
  };

  const int RTLD_NOW = 2;
  [DllImport("libdl.so.2")] static extern IntPtr dlopen(string file, int mode);
  [DllImport("libdl.so.2")] static extern IntPtr dlsym(IntPtr handle, string name);
  [DllImport("libdl.so.2")] static extern IntPtr dlerror();

  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  delegate int GetClassObjectFn(ref Guid clsid, ref Guid iid, out IntPtr factory);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  delegate int CreateInstanceFn(IntPtr self, IntPtr outer, ref Guid iid, out IntPtr obj);

  static readonly Dictionary<string, IntPtr> loaded = new Dictionary<string, IntPtr>();

  // Where the library of a ProgID is loaded from: the folder $TARVO_COM_LIBRARY_DIR names; else the
  // folder of this binding, which is installed beside the library, when the library is there; else
  // the library's name alone, which the dynamic loader looks up (LD_LIBRARY_PATH, its cache, /usr/lib).
  static string LibraryPath(string library) {
    string dir = Environment.GetEnvironmentVariable(LIBRARY_DIR_VARIABLE);
    if (!string.IsNullOrEmpty(dir)) return dir + "/" + library;
    string binding = typeof(Automation).Assembly.Location;
    if (!string.IsNullOrEmpty(binding)) {
      string beside = System.IO.Path.Combine(System.IO.Path.GetDirectoryName(binding), library);
      if (System.IO.File.Exists(beside)) return beside;
    }
    return library;
  }

  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  delegate void StopCallsFn();

  // When the process ends (Environment.Exit, the end of Main), the runtime waits for every thread to come back from
  // native code: a call in flight on another thread (a transfer waiting for its server) is stopped then, so that the
  // process ends at once instead of after the transfer. The objects stay as they are; the system reclaims them.
  static void StopCallsAtExit(IntPtr handle) {
    IntPtr entryPoint = dlsym(handle, "TarvoStopCalls");
    if (entryPoint == IntPtr.Zero) return;  // a library without it: nothing to stop with
    var stop = (StopCallsFn)Marshal.GetDelegateForFunctionPointer(entryPoint, typeof(StopCallsFn));
    AppDomain.CurrentDomain.ProcessExit += (sender, e) => stop();
  }

  // The automation object of a ProgID; AutomationException says why it cannot be had.
  public static object CreateObject(string progid) {
    ProgId? entry = null;
    foreach (ProgId p in PROGIDS)
      if (p.Name == progid) entry = p;
    if (entry == null) throw new AutomationException("Unknown ProgID " + progid);
    string library = LibraryPath(entry.Value.Library);
    IntPtr handle;
    lock (loaded) {
      // The library stays loaded for the life of the process, as it asks.
      if (!loaded.TryGetValue(library, out handle)) {
        handle = dlopen(library, RTLD_NOW);
        if (handle == IntPtr.Zero)
          throw new AutomationException("Cannot load " + library + ": " + Marshal.PtrToStringAnsi(dlerror()));
        loaded[library] = handle;
        StopCallsAtExit(handle);
      }
    }
    IntPtr entryPoint = dlsym(handle, "DllGetClassObject");
    if (entryPoint == IntPtr.Zero) throw new AutomationException(library + " has no DllGetClassObject");
    var getClassObject = (GetClassObjectFn)Marshal.GetDelegateForFunctionPointer(entryPoint, typeof(GetClassObjectFn));
    Guid clsid = entry.Value.Clsid;
    Guid iidFactory = Com.IID_IClassFactory;
    IntPtr factory;
    int hr = getClassObject(ref clsid, ref iidFactory, out factory);
    if (hr < 0 || factory == IntPtr.Zero)
      throw new AutomationException(progid + ": the class factory could not be had" + Com.Code(hr));
    try {
      var create = Com.Slot<CreateInstanceFn>(factory, 3);
      Guid iidDispatch = Com.IID_IDispatch;
      IntPtr obj;
      hr = create(factory, IntPtr.Zero, ref iidDispatch, out obj);
      if (hr < 0 || obj == IntPtr.Zero)
        throw new AutomationException(progid + ": the object could not be created" + Com.Code(hr));
      return new DispatchObject(obj);
    } finally {
      Com.Release(factory);
    }
  }
}

// The interface calls, BSTRs and VARIANTs of the library's small COM runtime.
static class Com {
  public static readonly Guid IID_IClassFactory = new Guid("00000001-0000-0000-C000-000000000046");
  public static readonly Guid IID_IDispatch = new Guid("00020400-0000-0000-C000-000000000046");
  public static readonly Guid IID_IEnumVARIANT = new Guid("00020404-0000-0000-C000-000000000046");
  public static readonly Guid IID_NULL = Guid.Empty;

  public const int VARIANT_SIZE = 16;
  public const ushort VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_BSTR = 8,
                      VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_UNKNOWN = 13, VT_I1 = 16, VT_UI1 = 17,
                      VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23;
  public const int DISP_E_PARAMNOTFOUND = unchecked((int)0x80020004);

  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  public delegate int QueryInterfaceFn(IntPtr self, ref Guid iid, out IntPtr obj);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  public delegate uint ReleaseFn(IntPtr self);

  // The function in slot `index` of an interface's virtual table.
  public static T Slot<T>(IntPtr obj, int index) where T : class {
    IntPtr table = Marshal.ReadIntPtr(obj);
    IntPtr fn = Marshal.ReadIntPtr(table, index * IntPtr.Size);
    return (T)(object)Marshal.GetDelegateForFunctionPointer(fn, typeof(T));
  }

  public static void Release(IntPtr obj) {
    if (obj != IntPtr.Zero) Slot<ReleaseFn>(obj, 2)(obj);
  }

  public static string Code(int hr) { return hr < 0 ? string.Format(" (0x{0:X8})", hr) : ""; }

  public static IntPtr AllocBstr(string text) {
    int bytes = text.Length * 2;
    IntPtr block = Marshal.AllocHGlobal(4 + bytes + 2);
    Marshal.WriteInt32(block, bytes);
    Marshal.Copy(text.ToCharArray(), 0, block + 4, text.Length);
    Marshal.WriteInt16(block + 4 + bytes, 0);
    return block + 4;
  }

  public static string BstrText(IntPtr bstr) {
    if (bstr == IntPtr.Zero) return "";
    return Marshal.PtrToStringUni(bstr, Marshal.ReadInt32(bstr - 4) / 2);
  }

  public static void FreeBstr(IntPtr bstr) {
    if (bstr != IntPtr.Zero) Marshal.FreeHGlobal(bstr - 4);
  }

  // A C# value written into the (empty) VARIANT at `v`; a string becomes a new BSTR.
  public static void ToVariant(object value, IntPtr v) {
    ushort vt;
    long bits = 0;
    if (value == null) {
      vt = VT_EMPTY;
    } else if (value is string) {
      vt = VT_BSTR;
      bits = AllocBstr((string)value).ToInt64();
    } else if (value is bool) {
      vt = VT_BOOL;
      bits = (bool)value ? -1 : 0;
    } else if (value is int || value is short || value is sbyte || value is byte || value is ushort) {
      vt = VT_I4;
      bits = Convert.ToInt32(value);
    } else if (value is uint) {
      vt = VT_UI4;
      bits = (uint)value;
    } else if (value is long) {
      vt = VT_I8;
      bits = (long)value;
    } else if (value is ulong) {
      vt = VT_UI8;
      bits = unchecked((long)(ulong)value);
    } else if (value is double || value is float || value is decimal) {
      vt = VT_R8;
      bits = BitConverter.DoubleToInt64Bits(Convert.ToDouble(value));
    } else if (value is DispatchObject) {
      vt = VT_DISPATCH;
      bits = ((DispatchObject)value).Pointer.ToInt64();
    } else {
      vt = VT_BSTR;
      bits = AllocBstr(Convert.ToString(value)).ToInt64();
    }
    Marshal.WriteInt16(v, (short)vt);
    Marshal.WriteInt64(v + 8, bits);
  }

  // The interface reference held by the VARIANT at `v` (which is left empty), or an exception.
  public static object TakeReference(IntPtr v) {
    ushort vt = (ushort)Marshal.ReadInt16(v);
    if ((vt != VT_UNKNOWN && vt != VT_DISPATCH) || Marshal.ReadIntPtr(v + 8) == IntPtr.Zero) {
      TakeVariant(v);
      throw new AutomationException("The object cannot be enumerated");
    }
    Marshal.WriteInt16(v, (short)VT_EMPTY);
    return Marshal.ReadIntPtr(v + 8);
  }

  // The C# value of the VARIANT at `v`, which is left empty: a BSTR is freed, a reference is handed to
  // the DispatchObject made for it.
  public static object TakeVariant(IntPtr v) {
    ushort vt = (ushort)Marshal.ReadInt16(v);
    IntPtr ptr = Marshal.ReadIntPtr(v + 8);
    Marshal.WriteInt16(v, (short)VT_EMPTY);
    switch (vt) {
      case VT_EMPTY: case VT_NULL: return null;
      case VT_BSTR: {
        string text = BstrText(ptr);
        FreeBstr(ptr);
        return text;
      }
      case VT_BOOL: return Marshal.ReadInt16(v + 8) != 0;
      case VT_I1: return (sbyte)Marshal.ReadByte(v + 8);
      case VT_UI1: return Marshal.ReadByte(v + 8);
      case VT_I2: return Marshal.ReadInt16(v + 8);
      case VT_UI2: return (ushort)Marshal.ReadInt16(v + 8);
      case VT_I4: case VT_INT: case VT_ERROR: return Marshal.ReadInt32(v + 8);
      case VT_UI4: case VT_UINT: return (uint)Marshal.ReadInt32(v + 8);
      case VT_I8: return Marshal.ReadInt64(v + 8);
      case VT_UI8: return (ulong)Marshal.ReadInt64(v + 8);
      case VT_R4: return BitConverter.ToSingle(BitConverter.GetBytes(Marshal.ReadInt32(v + 8)), 0);
      case VT_R8: return BitConverter.Int64BitsToDouble(Marshal.ReadInt64(v + 8));
      case VT_DISPATCH: return ptr == IntPtr.Zero ? null : new DispatchObject(ptr);
      case VT_UNKNOWN: {
        if (ptr == IntPtr.Zero) return null;
        Guid iid = IID_IDispatch;
        IntPtr disp;
        int hr = Slot<QueryInterfaceFn>(ptr, 0)(ptr, ref iid, out disp);
        Release(ptr);
        return hr < 0 ? null : new DispatchObject(disp);
      }
      default: throw new AutomationException("Unsupported result type " + vt);
    }
  }
}

// An object of the library, its members bound by name at each use. Implements IEnumerable for the list
// objects (through their _NewEnum), so that foreach walks them.
public sealed class DispatchObject : DynamicObject, IEnumerable, IDisposable {
  const ushort DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4;
  const int DISPID_VALUE = 0, DISPID_PROPERTYPUT = -3, DISPID_NEWENUM = -4;
  const int EXCEPINFO_SIZE = 64, EXCEPINFO_SOURCE = 8, EXCEPINFO_DESCRIPTION = 16, EXCEPINFO_HELPFILE = 24;

  [StructLayout(LayoutKind.Sequential)]
  struct DispParams {
    public IntPtr rgvarg;
    public IntPtr rgdispidNamedArgs;
    public uint cArgs;
    public uint cNamedArgs;
  }
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  delegate int GetIDsOfNamesFn(IntPtr self, ref Guid iid, IntPtr[] names, uint count, uint locale, int[] ids);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  delegate int InvokeFn(IntPtr self, int id, ref Guid iid, uint locale, ushort flags, ref DispParams parameters,
                        IntPtr result, IntPtr exception, out uint argError);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  delegate int NextFn(IntPtr self, uint wanted, IntPtr items, out uint fetched);

  IntPtr obj;
  readonly Dictionary<string, int> ids = new Dictionary<string, int>();

  internal DispatchObject(IntPtr dispatch) { obj = dispatch; }
  ~DispatchObject() { Dispose(); }

  internal IntPtr Pointer {
    get {
      if (obj == IntPtr.Zero) throw new ObjectDisposedException("DispatchObject");
      return obj;
    }
  }

  public void Dispose() {
    IntPtr p = System.Threading.Interlocked.Exchange(ref obj, IntPtr.Zero);
    Com.Release(p);
    GC.SuppressFinalize(this);
  }

  int IdOf(string name) {
    int id;
    if (ids.TryGetValue(name, out id)) return id;
    IntPtr text = Marshal.StringToHGlobalUni(name);
    try {
      var ids_out = new int[1];
      Guid iid = Com.IID_NULL;
      int hr = Com.Slot<GetIDsOfNamesFn>(Pointer, 5)(Pointer, ref iid, new[] { text }, 1, 0, ids_out);
      if (hr < 0) throw new AutomationException("The object has no member " + name + Com.Code(hr));
      id = ids_out[0];
    } finally {
      Marshal.FreeHGlobal(text);
    }
    ids[name] = id;
    return id;
  }

  // Invokes member `id` with `args` (in the caller's order) and returns its result.
  object Call(string name, int id, ushort flags, object[] args, bool put) {
    return Call(name, id, flags, args, put, Com.TakeVariant);
  }

  object Call(string name, int id, ushort flags, object[] args, bool put, Func<IntPtr, object> take) {
    int n = args.Length;
    IntPtr variants = Marshal.AllocHGlobal(Math.Max(1, n) * Com.VARIANT_SIZE);
    IntPtr result = Marshal.AllocHGlobal(Com.VARIANT_SIZE);
    IntPtr exception = Marshal.AllocHGlobal(EXCEPINFO_SIZE);
    IntPtr named = Marshal.AllocHGlobal(4);
    for (int i = 0; i < Math.Max(1, n) * Com.VARIANT_SIZE; i += 8) Marshal.WriteInt64(variants + i, 0);
    for (int i = 0; i < EXCEPINFO_SIZE; i += 8) Marshal.WriteInt64(exception + i, 0);
    Marshal.WriteInt64(result, 0);
    Marshal.WriteInt64(result + 8, 0);
    Marshal.WriteInt32(named, DISPID_PROPERTYPUT);
    try {
      // The arguments go last first.
      for (int i = 0; i < n; ++i) Com.ToVariant(args[i], variants + (n - 1 - i) * Com.VARIANT_SIZE);
      var parameters = new DispParams { rgvarg = variants, rgdispidNamedArgs = put ? named : IntPtr.Zero,
                                        cArgs = (uint)n, cNamedArgs = put ? 1u : 0u };
      Guid iid = Com.IID_NULL;
      uint argError;
      int hr = Com.Slot<InvokeFn>(Pointer, 6)(Pointer, id, ref iid, 0, flags, ref parameters,
                                              put ? IntPtr.Zero : result, exception, out argError);
      if (hr < 0) {
        string description = Com.BstrText(Marshal.ReadIntPtr(exception + EXCEPINFO_DESCRIPTION));
        throw new AutomationException(name + " failed" + Com.Code(hr) +
                                      (description.Length > 0 ? ": " + description : ""));
      }
      return put ? null : take(result);
    } finally {
      for (int i = 0; i < n; ++i) {
        IntPtr v = variants + i * Com.VARIANT_SIZE;
        if (Marshal.ReadInt16(v) == Com.VT_BSTR) Com.FreeBstr(Marshal.ReadIntPtr(v + 8));
      }
      foreach (int at in new[] { EXCEPINFO_SOURCE, EXCEPINFO_DESCRIPTION, EXCEPINFO_HELPFILE })
        Com.FreeBstr(Marshal.ReadIntPtr(exception + at));
      Com.TakeVariant(result);
      Marshal.FreeHGlobal(named);
      Marshal.FreeHGlobal(exception);
      Marshal.FreeHGlobal(result);
      Marshal.FreeHGlobal(variants);
      GC.KeepAlive(this);
    }
  }

  public override bool TryGetMember(GetMemberBinder binder, out object result) {
    result = Call(binder.Name, IdOf(binder.Name), (ushort)(DISPATCH_PROPERTYGET | DISPATCH_METHOD), new object[0],
                  false);
    return true;
  }

  public override bool TrySetMember(SetMemberBinder binder, object value) {
    Call(binder.Name, IdOf(binder.Name), DISPATCH_PROPERTYPUT, new[] { value }, true);
    return true;
  }

  public override bool TryInvokeMember(InvokeMemberBinder binder, object[] args, out object result) {
    result = Call(binder.Name, IdOf(binder.Name), (ushort)(DISPATCH_METHOD | DISPATCH_PROPERTYGET), args, false);
    return true;
  }

  public override bool TryGetIndex(GetIndexBinder binder, object[] indexes, out object result) {
    result = Call("Item", DISPID_VALUE, (ushort)(DISPATCH_PROPERTYGET | DISPATCH_METHOD), indexes, false);
    return true;
  }

  public IEnumerator GetEnumerator() {
    // _NewEnum answers an IUnknown (or IDispatch) reference, asked here for its IEnumVARIANT.
    var source = (IntPtr)Call("_NewEnum", DISPID_NEWENUM, (ushort)(DISPATCH_PROPERTYGET | DISPATCH_METHOD),
                              new object[0], false, Com.TakeReference);
    Guid iid = Com.IID_IEnumVARIANT;
    IntPtr enumerator;
    int hr = Com.Slot<Com.QueryInterfaceFn>(source, 0)(source, ref iid, out enumerator);
    Com.Release(source);
    if (hr < 0) throw new AutomationException("The object cannot be enumerated" + Com.Code(hr));
    return Walk(enumerator);
  }

  static IEnumerator Walk(IntPtr enumerator) {
    IntPtr item = Marshal.AllocHGlobal(Com.VARIANT_SIZE);
    try {
      var next = Com.Slot<NextFn>(enumerator, 3);
      while (true) {
        Marshal.WriteInt64(item, 0);
        Marshal.WriteInt64(item + 8, 0);
        uint fetched;
        int hr = next(enumerator, 1, item, out fetched);
        if (hr < 0) throw new AutomationException("The enumeration failed" + Com.Code(hr));
        if (fetched == 0) yield break;
        yield return Com.TakeVariant(item);
      }
    } finally {
      Marshal.FreeHGlobal(item);
      Com.Release(enumerator);
    }
  }
}

}  // namespace Tarvo
