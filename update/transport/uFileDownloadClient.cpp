#include "uFileDownloadClient.h"

#include <cstring>
#include <mutex>

#include "win/gbk_text.h"
#include "win/message_pump.h"
#include "win/module_path.h"
#include "wire/uFileTrans_Struc.h"

namespace {

// Waits up to `ms` for `event`, waking at once when a window message arrives.
void WaitFor(HANDLE event, DWORD ms) {
  MsgWaitForMultipleObjectsEx(event ? 1 : 0, event ? &event : nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

}  // namespace

TFileDownLoadClient::TFileDownLoadClient(TGetIOCPClientClass factory) {
  IIOCPClient* transport = nullptr;
  const HRESULT hr = factory ? factory(&transport) : E_POINTER;
  if (FAILED(hr) || transport == nullptr) {
    if (transport) transport->Release();
    throw TransportError("the transport library gave no connection object (result 0x" + [](HRESULT v) {
      char buf[16];
      wsprintfA(buf, "%08lX", static_cast<unsigned long>(v));
      return std::string(buf);
    }(hr) + ")");
  }
  FTransport = ComPtr<IIOCPClient>(transport);
  finished_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (finished_ == nullptr) throw TransportError("cannot create the download client's event");
  FTransport->SetOnReceive(&ReceiveFromTransport, this);
}

TFileDownLoadClient::~TFileDownLoadClient() {
  // After SetActive(false) returns the transport calls no handler any more, so what
  // the handler uses can go. Not under the lock: a handler may be waiting for it.
  FTransport->SetActive(FALSE);
  FTransport->SetOnReceive(nullptr, nullptr);
  FTransport.Reset();
  CloseLocalFile();
  CloseHandle(finished_);
}

HRESULT __stdcall TFileDownLoadClient::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IFileDownLoadClient)) {
    *object = static_cast<IFileDownLoadClient*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG __stdcall TFileDownLoadClient::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

ULONG __stdcall TFileDownLoadClient::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

BOOL __stdcall TFileDownLoadClient::GetConnected() {
  return FTransport->IsConnected();
}

void __stdcall TFileDownLoadClient::SetConnected(BOOL value) {
  if (value) {
    FTransport->SetHost(FHost.c_str());
    FTransport->SetPort(FPort);
    Connect();
  } else {
    FTransport->SetActive(FALSE);
  }
}

TProgressEvent __stdcall TFileDownLoadClient::GetOnProgress() {
  return FOnProgress;
}
void __stdcall TFileDownLoadClient::SetOnProgress(TProgressEvent handler) {
  FOnProgress = handler;
}
TCompleteEvent __stdcall TFileDownLoadClient::GetOnComplete() {
  return FOnComplete;
}
void __stdcall TFileDownLoadClient::SetOnComplete(TCompleteEvent handler) {
  FOnComplete = handler;
}

void __stdcall TFileDownLoadClient::SetServer(const char* Host, uint16_t Port) {
  FHost = Host ? Host : "";
  FPort = Port;
}

int32_t __stdcall TFileDownLoadClient::GetLastFailure() {
  std::lock_guard<std::mutex> lock(lock_);
  return failure_;
}

void __stdcall TFileDownLoadClient::SetDigestWritten(BOOL value) {
  std::lock_guard<std::mutex> lock(lock_);
  digestWritten_ = value != FALSE;
}

BOOL __stdcall TFileDownLoadClient::GetLastDigest(char* Digest) {
  if (Digest == nullptr) return FALSE;
  Digest[0] = '\0';
  bool pending;
  {
    std::lock_guard<std::mutex> lock(lock_);
    pending = digestPending_;
  }
  // Not under the lock: the worker may still be digesting the file's last chunks.
  // Only this thread starts transfers, so none begins meanwhile.
  std::optional<std::string> taken;
  if (pending) taken = writer_.Wait();
  std::lock_guard<std::mutex> lock(lock_);
  if (pending && digestPending_) {
    lastDigest_ = std::move(taken);
    digestPending_ = false;
  }
  if (!lastDigest_) return FALSE;
  std::memcpy(Digest, lastDigest_->c_str(), lastDigest_->size() + 1);
  return TRUE;
}

void TFileDownLoadClient::Connect() {
  FTransport->SetActive(TRUE);
  const DWORD start = GetTickCount();
  while (!FTransport->IsConnected()) {
    if (GetTickCount() - start >= kConnectWaitMs) break;
    // The transport gives up by itself on a refused connection or an unknown host;
    // waiting out the rest of the five seconds would only keep the user waiting.
    if (!FTransport->GetActive()) break;
    WaitFor(nullptr, 1);
    if (!winapp::ServePendingMessages()) break;
  }
  if (FTransport->IsConnected()) {
    // A new connection: nothing from an earlier one is still owed.
    std::lock_guard<std::mutex> lock(lock_);
    unansweredRequests_ = 0;
  }
}

BOOL __stdcall TFileDownLoadClient::DownloadFile(const char* RemotePath, const char* LocalPath) {
  // Held for the whole call: the owner may release the client from a window message
  // served below, and the object must outlive this frame.
  ComPtr<IFileDownLoadClient> grip(this);
  AddRef();

  bool busy = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    FResult = false;
    failure_ = dfNone;
    busy = FState != Idle;
  }
  if (busy) Stop();
  const DWORD callStart = GetTickCount();
  if (!FTransport->IsConnected()) {
    FTransport->SetHost(FHost.c_str());
    FTransport->SetPort(FPort);
    Connect();
  }
  if (!FTransport->IsConnected()) {
    std::lock_guard<std::mutex> lock(lock_);
    failure_ = dfNoConnection;
    return FALSE;
  }

  const uint32_t myTransfer = ++transferId_;
  transferStart_ = GetTickCount();
  rateSamples_.clear();
  rateSamples_.emplace_back(transferStart_, 0);
  {
    std::lock_guard<std::mutex> lock(lock_);
    FResult = false;
    failure_ = dfNone;
    missing_ = false;
    lastDigest_.reset();
    digestPending_ = false;
    digesting_ = digestWritten_;
    FLocalPath = LocalPath ? LocalPath : "";
    FFileSize = 0;
    FReceived = 0;
    FState = Requested;  // before the request: a fast reply must find it
    ++unansweredRequests_;
  }
  ResetEvent(finished_);
  const auto request = filetrans::EncodeFileRequest(RemotePath ? RemotePath : "");
  Send(request.data(), request.size());

  int32_t reported = 0;
  DWORD lastReport = transferStart_ - kProgressEveryMs;
  for (;;) {
    WaitFor(finished_, kProgressEveryMs);
    const bool served = winapp::ServePendingMessages();
    if (transferId_ != myTransfer) break;  // a nested call took over
    if (!served) {
      std::lock_guard<std::mutex> lock(lock_);
      if (FState != Idle) Fail(true, dfStopped);
      break;
    }
    if (InterlockedCompareExchange(&refs_, 0, 0) == 1) {
      // Only this call still holds the client: its owner let go mid-transfer. End
      // as destruction does: connection and file closed, nothing more sent.
      FTransport->SetActive(FALSE);
      std::lock_guard<std::mutex> lock(lock_);
      CloseLocalFile();
      FState = Idle;
      FResult = false;
      failure_ = dfStopped;
      break;
    }
    const bool connected = FTransport->IsConnected() != FALSE;
    const DWORD now = GetTickCount();
    TState state;
    int32_t size, received;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // Once the transport says the connection is gone, it has delivered all it had.
      if (!connected && FState != Idle) Fail(false, dfDropped);
      if (FState != Idle && maxCallMs_ != 0 && now - callStart >= maxCallMs_) Fail(true, dfTimeLimit);
      if (FState != Idle && TooSlow(now, FReceived)) Fail(true, dfTooSlow);
      state = FState;
      size = FFileSize;
      received = FReceived;
    }
    if (state == Idle) break;
    if (state == Receiving && received != reported && now - lastReport >= kProgressEveryMs &&
        FOnProgress.Code) {
      reported = received;
      lastReport = now;
      FOnProgress.Code(FOnProgress.Data, size, received);
    }
  }
  if (transferId_ != myTransfer) {
    std::lock_guard<std::mutex> lock(lock_);
    if (failure_ == dfNone) failure_ = dfStopped;
    return FALSE;
  }
  bool result, missing;
  std::string localPath;
  {
    std::lock_guard<std::mutex> lock(lock_);
    result = FResult;
    missing = missing_;
    missing_ = false;
    localPath = FLocalPath;
  }

  if (missing) ShowMissingFile();
  if (result && FOnComplete.Code) FOnComplete.Code(FOnComplete.Data, localPath.c_str());
  return result ? TRUE : FALSE;
}

bool TFileDownLoadClient::TooSlow(DWORD now, int32_t received) {
  if (rateSamples_.empty() || now - rateSamples_.back().first >= rateWindowMs_ / 10) {
    rateSamples_.emplace_back(now, received);
  }
  // The oldest sample kept is the newest one at least a window old.
  while (rateSamples_.size() >= 2 && now - rateSamples_[1].first >= rateWindowMs_) rateSamples_.pop_front();
  if (now - transferStart_ < rateWindowMs_) return false;  // a window has not passed yet
  const int64_t got = static_cast<int64_t>(received) - rateSamples_.front().second;
  const int64_t needed = kMinBytesPerSecond * static_cast<int64_t>(now - rateSamples_.front().first) / 1000;
  return got < needed;
}

void __stdcall TFileDownLoadClient::Stop() {
  std::lock_guard<std::mutex> lock(lock_);
  Fail(true, dfStopped);
}

void __stdcall TFileDownLoadClient::SetLimits(int32_t MaxFileBytes, uint32_t MaxCallMs) {
  std::lock_guard<std::mutex> lock(lock_);
  maxFileBytes_ = MaxFileBytes > 0 ? MaxFileBytes : 0;
  maxCallMs_ = MaxCallMs;
}

void TFileDownLoadClient::Fail(bool sendCancel, TDownloadFailure why) {
  if (sendCancel && FTransport && FTransport->IsConnected()) {
    const auto cancel = filetrans::EncodeSignal(filetrans::kCancelTransfer);
    Send(cancel.data(), cancel.size());
  }
  CloseLocalFile();
  if (FState != Idle) writer_.Drop();
  FResult = false;
  if (FState != Idle || failure_ == dfNone) failure_ = why;
  FState = Idle;
  Finished();
}

void TFileDownLoadClient::Finished() {
  SetEvent(finished_);
}

void TFileDownLoadClient::CloseLocalFile() {
  // What arrived stays on disk, as far as it can be written; the writer is done with
  // the file before it is closed.
  if (FLocalFile != INVALID_HANDLE_VALUE) {
    FlushLocalFile();
    writer_.Flush();
    CloseHandle(FLocalFile);
  }
  FLocalFile = INVALID_HANDLE_VALUE;
  pendingWrite_.clear();
}

bool TFileDownLoadClient::FlushLocalFile() {
  if (!pendingWrite_.empty() && FLocalFile != INVALID_HANDLE_VALUE) writer_.Feed(pendingWrite_);
  return !writer_.Failed();
}

void TFileDownLoadClient::Send(const uint8_t* data, size_t len) {
  FTransport->Send(data, static_cast<int32_t>(len));
}

void __stdcall TFileDownLoadClient::ReceiveFromTransport(void* context, const uint8_t* data, int32_t len) {
  auto* self = static_cast<TFileDownLoadClient*>(context);
  if (data == nullptr || len <= 0) return;
  std::lock_guard<std::mutex> lock(self->lock_);
  try {
    self->HandleMessage(data, static_cast<size_t>(len));
  } catch (...) {
    // Out of memory: the transfer ends here, and nothing leaves the transport's
    // thread.
    if (self->FState != Idle) self->Fail(true, dfWriteFailed);
  }
}

void TFileDownLoadClient::HandleMessage(const uint8_t* data, size_t len) {
  switch (data[0]) {
    case filetrans::kFileInfo: HandleFileInfo(data, len); break;
    case filetrans::kFileBlock: HandleFileBlock(data, len); break;
    default: break;  // no other message comes from the server
  }
}

void TFileDownLoadClient::HandleFileInfo(const uint8_t* data, size_t len) {
  filetrans::TFileInfo info;
  if (!filetrans::DecodeFileInfo(data, len, info)) return;
  if (unansweredRequests_ > 0) --unansweredRequests_;
  // The answer to an abandoned request, or one nobody asked for: never touch a file.
  if (unansweredRequests_ != 0 || FState != Requested) return;

  if (info.Missing != 0) {
    failure_ = dfMissing;
    missing_ = true;
    FState = Idle;
    Finished();
    return;
  }
  if (info.FileSize < 0) {
    Fail(true, dfBadData);
    return;
  }
  if (maxFileBytes_ != 0 && info.FileSize > maxFileBytes_) {
    // Refused before anything is written or requested: a server that announces more
    // than such a file can hold is not to be waited for.
    Fail(true, dfTooLarge);
    return;
  }
  const std::wstring path = gbk::ToWide(FLocalPath);
  FLocalFile =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (FLocalFile == INVALID_HANDLE_VALUE) {
    Fail(true, dfWriteFailed);
    return;
  }
  FState = Receiving;
  const HANDLE file = FLocalFile;
  writer_.Begin(
      [file](const uint8_t* bytes, size_t n) {
        DWORD written = 0;
        return WriteFile(file, bytes, static_cast<DWORD>(n), &written, nullptr) && written == n;
      },
      digesting_);
  FFileSize = info.FileSize;
  FReceived = 0;
  FRequestCount = 1;
  if (FFileSize == 0) {
    // Nothing to request: an empty file is complete as soon as it exists.
    Complete();
    return;
  }
  for (int32_t i = 0; i < FBlockWindow; ++i) SendBlockRequest();
}

void TFileDownLoadClient::SendBlockRequest() {
  // Counted against the size in bytes, not in blocks: a file of ten bytes or more
  // starts with ten requests, a smaller one with one per byte.
  if (FRequestCount > FFileSize) return;
  const auto request = filetrans::EncodeSignal(filetrans::kBlockRequest);
  Send(request.data(), request.size());
  ++FRequestCount;
}

void TFileDownLoadClient::HandleFileBlock(const uint8_t* data, size_t len) {
  int32_t dataLen = 0;
  const uint8_t* payload = nullptr;
  if (!filetrans::PeekFileBlock(data, len, dataLen, payload)) return;
  if (FState != Receiving) return;  // after Stop or after the last block: never written

  if (dataLen < 0 || dataLen > filetrans::kBlockDataRoom || dataLen > FFileSize - FReceived) {
    Fail(true, dfBadData);
    return;
  }
  // Blocks are gathered and written 64 KiB at a time: one write call per 880-byte
  // block costs more than the transfer itself.
  pendingWrite_.insert(pendingWrite_.end(), payload, payload + dataLen);
  if (pendingWrite_.size() >= kWriteChunk && !FlushLocalFile()) {
    Fail(true, dfWriteFailed);
    return;
  }
  FReceived += dataLen;
  if (FReceived == FFileSize) {
    Complete();
    return;
  }
  SendBlockRequest();
}

void TFileDownLoadClient::Complete() {
  // Closed and recorded before the state reads Idle: the waiting DownloadFile returns
  // at once, and its caller uses the file.
  FlushLocalFile();
  const bool flushed = writer_.Flush();
  const bool closed = FLocalFile == INVALID_HANDLE_VALUE || CloseHandle(FLocalFile);
  FLocalFile = INVALID_HANDLE_VALUE;
  if (!flushed || !closed) {
    Fail(true, dfWriteFailed);
    return;
  }
  const auto done = filetrans::EncodeSignal(filetrans::kTransferDone);
  Send(done.data(), done.size());
  FResult = true;
  failure_ = dfNone;
  writer_.End();
  digestPending_ = digesting_;
  FState = Idle;
  Finished();
}

void TFileDownLoadClient::ShowMissingFile() {
  const std::wstring text = gbk::ToWide("文件不存在");
  const std::wstring caption = winapp::ProgramName();
  MessageBoxW(GetActiveWindow(), text.c_str(), caption.c_str(), MB_OK);
}

ComPtr<IFileDownLoadClient> NewFileDownLoadClient(TGetIOCPClientClass factory) {
  return ComPtr<IFileDownLoadClient>(new TFileDownLoadClient(factory));
}
