// COM shapes of the print filter pipeline: IUnknown, the pipeline's filter, communicator, property
// bag, read and write streams, manager control and progress report, the variants of property-bag
// values and the string allocator they use.
//
// Every interface is an abstract class with the COM calling shape: reference counted through AddRef and
// Release, results as HRESULT. The interface identifiers are this platform layer's own values: the
// filter library and the host that loads it both take them from here.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

// ---- interface identifiers ----------------------------------------------------------------------
extern const IID IID_IUnknown;
extern const IID IID_IPrintPipelineFilter;
extern const IID IID_IInterFilterCommunicator;
extern const IID IID_IPrintPipelinePropertyBag;
extern const IID IID_IPrintReadStream;
extern const IID IID_IPrintWriteStream;
extern const IID IID_IPrintPipelineManagerControl;
extern const IID IID_IPrintPipelineProgressReport;
extern const IID IID_IImgErrorInfo;
extern const IID IID_IClassFactory;

// ---- strings and variants -----------------------------------------------------------------------
typedef char16_t* BSTR;
// A counted UTF-16 string (its unit count is kept before the text, the text ends in a 0 unit); null
// gives null. SysFreeString ignores null.
BSTR SysAllocString(const char16_t* text) noexcept;
BSTR SysAllocStringLen(const char16_t* text, UINT units) noexcept;
void SysFreeString(BSTR text) noexcept;
UINT SysStringLen(BSTR text) noexcept;

class IUnknown;

typedef uint16_t VARTYPE;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_INT_PTR = 37;   // pointer-sized signed integer (handles)
constexpr VARTYPE VT_UINT_PTR = 38;  // pointer-sized unsigned integer

struct VARIANT {
  VARTYPE vt;
  uint16_t reserved[3];
  union {
    int32_t lVal;
    uint32_t ulVal;
    intptr_t intPtrVal;
    uintptr_t uintPtrVal;
    BSTR bstrVal;
    IUnknown* punkVal;
  };
};
void VariantInit(VARIANT* v) noexcept;
// Frees what the variant holds (the string, a reference of the object) and makes it empty.
HRESULT VariantClear(VARIANT* v) noexcept;

// ---- interfaces ---------------------------------------------------------------------------------
class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The reader and writer the pipeline hands a filter, asked for by the interface id of the stream kind.
class IInterFilterCommunicator : public IUnknown {
 public:
  virtual HRESULT RequestReader(void** reader) = 0;
  virtual HRESULT RequestWriter(void** writer) = 0;

 protected:
  ~IInterFilterCommunicator() = default;
};

// Named values of the job: "PrinterHandle", "PrintJobId", "UserSecurityToken", "PrinterName",
// "ProgressReport", ... GetProperty fills a variant the caller clears.
class IPrintPipelinePropertyBag : public IUnknown {
 public:
  virtual HRESULT AddProperty(const char16_t* name, const VARIANT* value) = 0;
  virtual HRESULT GetProperty(const char16_t* name, VARIANT* value) = 0;
  virtual BOOL DeleteProperty(const char16_t* name) = 0;

 protected:
  ~IPrintPipelinePropertyBag() = default;
};

// The spooled input: reads in order, with `eof` set once the data ended; Seek moves within what the
// stream can give back (origin 0 from the start, 1 from the current position, 2 from the end).
class IPrintReadStream : public IUnknown {
 public:
  virtual HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* position) = 0;
  virtual HRESULT ReadBytes(void* buffer, ULONG count, ULONG* read, BOOL* eof) = 0;

 protected:
  ~IPrintReadStream() = default;
};

class IPrintWriteStream : public IUnknown {
 public:
  virtual HRESULT WriteBytes(const void* buffer, ULONG count, ULONG* written) = 0;
  virtual void Close() = 0;

 protected:
  ~IPrintWriteStream() = default;
};

// What a filter tells the pipeline about a failure: the description, as IErrorInfo gives it.
class IImgErrorInfo : public IUnknown {
 public:
  // A new string the caller frees with SysFreeString.
  virtual HRESULT GetDescription(BSTR* description) = 0;

 protected:
  ~IImgErrorInfo() = default;
};

class IPrintPipelineManagerControl : public IUnknown {
 public:
  virtual HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo* info) = 0;
  virtual HRESULT FilterFinished() = 0;

 protected:
  ~IPrintPipelineManagerControl() = default;
};

enum EXpsJobConsumption { XpsJob_DocumentSequenceAdded = 0, XpsJob_FixedDocumentAdded = 1, XpsJob_FixedPageAdded = 2 };

class IPrintPipelineProgressReport : public IUnknown {
 public:
  virtual HRESULT ReportProgress(EXpsJobConsumption update) = 0;

 protected:
  ~IPrintPipelineProgressReport() = default;
};

class IPrintPipelineFilter : public IUnknown {
 public:
  virtual HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                   IPrintPipelineManagerControl* control) = 0;
  virtual HRESULT ShutdownOperation(ULONG reason) = 0;
  virtual HRESULT StartOperation() = 0;

 protected:
  ~IPrintPipelineFilter() = default;
};

// The exports a filter library offers its loader.
typedef HRESULT (*palDllGetClassObjectFn)(REFCLSID clsid, REFIID iid, void** object);
typedef HRESULT (*palDllCanUnloadNowFn)();
