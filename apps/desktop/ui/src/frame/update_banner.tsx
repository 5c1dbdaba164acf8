import { memo } from "react";

interface UpdateBannerProps {
  /** The version downloaded and verified, if any. */
  version: string | null | undefined;
  applying: boolean;
  onApply(): void;
}

export const UpdateBanner = memo(function UpdateBanner({
  version,
  applying,
  onApply,
}: UpdateBannerProps) {
  if (!version) return null;
  return (
    <div className="banner">
      <span>Update v{version} is downloaded and verified.</span>
      <button type="button" className="button" disabled={applying} onClick={onApply}>
        {applying ? "Restarting…" : "Restart to update"}
      </button>
    </div>
  );
});
