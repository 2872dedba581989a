// Ties each request to the moment it was sent: only the newest one may apply
// its reply, so a slow earlier answer never replaces a later one.
export class LatestOnly {
  private seq = 0;

  /** Starts a request; the returned check is true while no later one has started. */
  begin(): () => boolean {
    const mine = ++this.seq;
    return () => mine === this.seq;
  }

  /** Makes every request started so far stale. */
  drop(): void {
    this.seq++;
  }
}
