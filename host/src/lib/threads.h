#pragma once

// The host's threads and what runs on each. Nothing on the window's thread waits for the network,
// a disk or the credential store; work for those is handed to the thread that owns it, and the
// answer comes back to the window's thread through the shell's poster (`Poster`).
//
// window (the main thread)
//   Start-up, the window and its web view, the event loop, every call from the interface (the
//   call channel, the dispatcher, the bridge's calls, argument checks), the answers to those
//   calls, and the stores' final write at exit.
//
// start-up (platform/startup_thread.h)
//   Builds the application context with an 8 MiB stack; the window's thread waits for it before
//   the event loop starts, and it ends there.
//
// network (bridge/http_bridge.cpp)
//   One thread drives every bridge request through a libcurl multi handle: connections, cookies
//   and the cookie jar's file, response bodies pushed into their streams.
//
// disk (SerialWorker owned by the bridge, bridge/http_bridge.cpp)
//   Opens the files of upload bodies sent from disk, checks that each is still the file chosen,
//   and reads them ahead of curl (bridge/streamed_body.h). A FIFO, a slow network share or a stuck
//   disk holds the uploads from disk, which wait their turn here, and never the network thread.
//
// stores (SerialWorker owned by store::StoreService)
//   The key-value stores' delayed writes and explicit saves.
//
// vault (SerialWorker owned by HostServices)
//   Every credential-store call in the order the interface made it: the vault commands, and the
//   cookie jar's key read at start, whose result opens the bridge's jar.
//
// file look-ups (SerialWorker owned by HostServices)
//   Listing the files the user dropped on the window (folders opened), recording the files picked
//   in the dialog, and looking up the platform's media type of each file handed over
//   (channel/handed_file_calls.h). A file slow to look at holds other look-ups, never a read.
//
// unsent uploads (SerialWorker owned by UnsentCalls)
//   Keeping the list of the uploads not sent yet in its account's file, and finding its files
//   again for a later run (channel/unsent_calls.h).
//
// files (SerialWorker owned by HostServices)
//   Reading the files handed over to the page piece by piece (channel/handed_file_calls.h).
//
// secret-service calls (vault/backend_secret_service.cpp, Linux)
//   Each Secret Service call runs on a short-lived thread of its own that the vault thread waits
//   for at most a time limit; a call that runs out of time finishes there by itself.
