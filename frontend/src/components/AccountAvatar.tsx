import type { Account } from "../api/types";

export const PLAYER_HEAD_ORIGIN = "https://mc-heads.net";

export function AccountAvatar({ account, small }: { account: Account | null | undefined; small?: boolean }) {
  const cls = small ? "avatar small" : "avatar";
  if (!account) return <div className={cls}>?</div>;
  if (account.kind === "microsoft") {
    const src = `${PLAYER_HEAD_ORIGIN}/avatar/${encodeURIComponent(account.uuid)}/64`;
    return <img className={cls} src={src} alt="" />;
  }
  return <div className={cls}>{Array.from(account.username).slice(0, 2).join("").toUpperCase()}</div>;
}
