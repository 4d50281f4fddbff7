// The media and system screen's buttons: the PC's media keys and brightness steps.
import { consumer } from "./messages";
import type { Msg } from "./wire";

export interface MediaButton {
  id: string;
  label: string;
  u: string;
  repeat: boolean; // held down, it goes on pressing
}

export const MEDIA_BUTTONS: readonly MediaButton[] = [
  { id: "prev", label: "Previous track", u: "prev", repeat: false },
  { id: "playpause", label: "Play or pause", u: "playpause", repeat: false },
  { id: "next", label: "Next track", u: "next", repeat: false },
  { id: "voldown", label: "Volume down", u: "voldown", repeat: true },
  { id: "mute", label: "Mute", u: "mute", repeat: false },
  { id: "volup", label: "Volume up", u: "volup", repeat: true },
  { id: "brightdown", label: "Brightness down", u: "brightdown", repeat: true },
  { id: "brightup", label: "Brightness up", u: "brightup", repeat: true },
];

export const mediaMessage = (b: MediaButton): Msg => consumer(b.u);
