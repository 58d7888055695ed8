// The download client: fetches one file at a time from the update server over the
// Durnix TCP client, ten block requests ahead, and writes it to a local path.
//
// A block's work is done where the transport delivers it, on its receive thread:
// the block is appended to the file (gathered, written 64 KiB at a time) and the next
// block is requested at once, so a transfer never waits for the window thread. The
// transfer's state is shared by that thread and the window thread under one lock,
// which also keeps Stop, destruction and the handler from ever overlapping. The
// window thread, waiting in DownloadFile, gets progress at most ten times a second
// and the transfer's end; the "文件不存在" box and the owner's handlers run there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "uDownloadWriter.h"
#include "uFileDigest.h"
#include "uFileTrans_Intf.h"
#include "uIOCP_Intf.h"
#include "win/com_ptr.h"
#include "wire/uFileTrans_Struc.h"

// The transport library could not give the client a connection object.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TFileDownLoadClient final : public IFileDownLoadClient {
 public:
  enum TState : uint8_t { Idle = 0, Requested = 1, Receiving = 2 };

  // Takes a transport from `factory` (normally Durnix's __GET_IOCP_CLIENT_CLASS) and
  // starts with one reference. Throws TransportError when the factory gives none.
  explicit TFileDownLoadClient(TGetIOCPClientClass factory);

  // IUnknown
  HRESULT __stdcall QueryInterface(REFIID riid, void** object) override;
  ULONG __stdcall AddRef() override;
  ULONG __stdcall Release() override;

  // IFileDownLoadClient
  BOOL __stdcall GetConnected() override;
  void __stdcall SetConnected(BOOL value) override;
  TProgressEvent __stdcall GetOnProgress() override;
  void __stdcall SetOnProgress(TProgressEvent handler) override;
  TCompleteEvent __stdcall GetOnComplete() override;
  void __stdcall SetOnComplete(TCompleteEvent handler) override;
  void __stdcall SetServer(const char* Host, uint16_t Port) override;
  BOOL __stdcall DownloadFile(const char* RemotePath, const char* LocalPath) override;
  void __stdcall Stop() override;
  void __stdcall SetLimits(int32_t MaxFileBytes, uint32_t MaxCallMs) override;
  int32_t __stdcall GetLastFailure() override;
  void __stdcall SetDigestWritten(BOOL value) override;
  BOOL __stdcall GetLastDigest(char* Digest) override;

  // A transfer fails when, over the last rate window, it got less than 1 KiB for each
  // second of the window: a silent server, or one that drips a byte now and then.
  static constexpr DWORD kDefaultRateWindowMs = 30000;
  static constexpr int64_t kMinBytesPerSecond = 1024;
  // How long a connect may take.
  static constexpr DWORD kConnectWaitMs = 5000;
  // Progress reaches the owner at most this often.
  static constexpr DWORD kProgressEveryMs = 100;
  void SetRateWindow(DWORD ms) { rateWindowMs_ = ms; }
  TState State() {
    std::lock_guard<std::mutex> lock(lock_);
    return FState;
  }

 private:
  ~TFileDownLoadClient();

  static void __stdcall ReceiveFromTransport(void* context, const uint8_t* data, int32_t len);

  void Connect();
  // The receive thread's part: one message from the server, under the lock.
  void HandleMessage(const uint8_t* data, size_t len);
  void HandleFileInfo(const uint8_t* data, size_t len);
  void HandleFileBlock(const uint8_t* data, size_t len);
  void SendBlockRequest();
  void Send(const uint8_t* data, size_t len);
  void Complete();
  // Ends the transfer under way without success: CancelTransfer (if asked and the
  // connection is up), local file closed, state Idle, result false. Under the lock.
  void Fail(bool sendCancel, TDownloadFailure why);
  // The transfer has reached its end (either way): the window thread stops waiting.
  void Finished();
  // Whether the transfer has fallen under the rate over the last window.
  bool TooSlow(DWORD now, int32_t received);
  void CloseLocalFile();
  // Hands the gathered blocks to the writer; false when a write has failed.
  bool FlushLocalFile();
  void ShowMissingFile();

  // The transfer's fields: under `lock_`, touched by the window thread and by the
  // transport's receive thread.
  std::mutex lock_;
  TState FState = Idle;
  HANDLE FLocalFile = INVALID_HANDLE_VALUE;
  int32_t FFileSize = 0;
  int32_t FReceived = 0;
  std::string FLocalPath;
  int32_t FRequestCount = 0;
  bool FResult = false;
  int32_t FBlockWindow = 10;
  TDownloadFailure failure_ = dfNone;
  int32_t maxFileBytes_ = 0;
  // Every FileRequest gets exactly one FileInfo, in order; a FileInfo that arrives
  // while later requests are still unanswered belongs to an abandoned request.
  int32_t unansweredRequests_ = 0;
  // The server said the file of the current transfer does not exist; the window
  // thread shows the box.
  bool missing_ = false;
  static constexpr size_t kWriteChunk = 64 * 1024;
  std::vector<uint8_t> pendingWrite_;
  // Writes the gathered chunks to the file beside the transfer, and takes the digest
  // of what was written when the owner asks for it, so that the caller checks a
  // download without reading it again.
  TDownloadWriter writer_;
  bool digestWritten_ = false;             // asked for by the owner
  bool digesting_ = false;                 // the transfer under way takes its digest
  bool digestPending_ = false;             // the last transfer succeeded; its digest is coming
  std::optional<std::string> lastDigest_;  // of the last transfer that succeeded, once taken

  // The window thread's own.
  ComPtr<IIOCPClient> FTransport;
  TProgressEvent FOnProgress{};
  TCompleteEvent FOnComplete{};
  std::string FHost;
  uint16_t FPort = 0;
  LONG refs_ = 1;
  DWORD rateWindowMs_ = kDefaultRateWindowMs;
  // What the current transfer had received when, sampled at most every tenth of the
  // window; the oldest is the window's start.
  std::deque<std::pair<DWORD, int32_t>> rateSamples_;
  DWORD transferStart_ = 0;
  uint32_t maxCallMs_ = 0;
  // Which DownloadFile call the current transfer belongs to (calls can nest through
  // the window messages they serve).
  uint32_t transferId_ = 0;
  // Set by the receive thread when a transfer ends, waited for by the window thread.
  HANDLE finished_ = nullptr;
};

// A new download client over `factory`'s transport, as its interface.
ComPtr<IFileDownLoadClient> NewFileDownLoadClient(TGetIOCPClientClass factory);
