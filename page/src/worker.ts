// The link's home: the socket, the keys and the frame decoding live here, off the page's
// main thread. The page sends commands and gets events (see linkproto.ts).
import { b64decode } from "./bytes";
import { LatestWins } from "./frames";
import { Link, type SocketLike } from "./link";
import type { LinkCommand, LinkEvent } from "./linkproto";
import { num, str, type Msg } from "./wire";

interface WorkerScope {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((e: MessageEvent<LinkCommand>) => void) | null;
}
const scope = self as unknown as WorkerScope;

const post = (e: LinkEvent, transfer: Transferable[] = []): void => scope.postMessage(e, transfer);

const canDecode = typeof createImageBitmap === "function";

const frames = new LatestWins<Msg>(async (m, dropped) => {
  const bytes = b64decode(str(m, "d"));
  if (!bytes) return;
  const blob = new Blob([bytes.buffer as ArrayBuffer], { type: "image/jpeg" });
  const base = { w: num(m, "w"), h: num(m, "h"), sq: num(m, "sq"), dropped };
  if (!canDecode) {
    // The page decodes it then, on its own thread.
    post({ ev: "frame", image: blob, ...base });
    return;
  }
  const image = await createImageBitmap(blob);
  post({ ev: "frame", image, ...base }, [image]);
});

const link = new Link({
  socket: (url) => new WebSocket(url) as unknown as SocketLike,
  emit: (e) => post(e),
  onFrame: (m) => frames.offer(m),
  keepaliveMs: 10000,
});

scope.onmessage = (e) => link.handle(e.data);
