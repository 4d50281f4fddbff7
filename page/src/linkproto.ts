// What the page and its link (the worker that holds the socket and the keys) tell each other.
import type { Msg } from "./wire";

export interface PhoneIdentity {
  dev: string;   // 32 hex characters
  name: string;
  plat: string;
  key: string;   // Base64 of the 32-byte static scalar
}

export interface PairedHost {
  hid: string;
  hspk: string;  // Base64 SPKI of the host's static key
  name: string;  // the PC's name as last seen
}

export type LinkCommand =
  // Without an identity the socket only shows the PC is there, until pairBegin brings one.
  | { op: "connect"; url: string; identity: PhoneIdentity | null; host: PairedHost | null }
  | { op: "pairBegin"; identity: PhoneIdentity }
  | { op: "pairConf"; code: string }
  | { op: "pairCancel" }
  | { op: "send"; msg: Msg }
  | { op: "close" };

// Where a pairing or session step was refused. "why" is the host's reason, or one of ours:
// "hostproof" (the host's MAC did not verify), "otherhost" (a different PC answered),
// "badreply" (an answer the phone cannot use), "code" (the typed code is not 12 symbols).
export type LinkEvent =
  | { ev: "connected" }                                   // socket up, nothing sent yet
  | { ev: "pairHi"; hostName: string; hid: string }
  | { ev: "pairNo"; step: "begin" | "conf"; why: string }
  | { ev: "paired"; host: PairedHost }
  | { ev: "sessionNo"; why: string }
  | { ev: "open"; hi: Msg }
  | { ev: "msg"; msg: Msg }
  | { ev: "frame"; image: ImageBitmap | Blob; w: number; h: number; sq: number; dropped: number }
  | { ev: "closed"; wasOpen: boolean; reason: string };
