// Screen frames, latest wins: at most one frame is being decoded and at most one waits; a
// newer frame replaces the waiting one. Frames are never queued behind each other.
export class LatestWins<T> {
  private busy = false;
  private waiting: T | null = null;
  private droppedSince = 0;

  constructor(private readonly work: (item: T, dropped: number) => Promise<void>) {}

  offer(item: T): void {
    if (this.busy) {
      if (this.waiting !== null) this.droppedSince++;
      this.waiting = item;
      return;
    }
    void this.run(item);
  }

  private async run(item: T): Promise<void> {
    this.busy = true;
    const dropped = this.droppedSince;
    this.droppedSince = 0;
    try {
      await this.work(item, dropped);
    } catch {
      // A frame that does not decode is one frame lost, not the stream.
    }
    this.busy = false;
    const next = this.waiting;
    this.waiting = null;
    if (next !== null) void this.run(next);
  }
}
