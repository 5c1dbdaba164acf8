/** Where users send exported logs; empty when this build names no address. */
export function supportAddress(): string {
  return import.meta.env.VITE_TESSARIN_SUPPORT_ADDRESS ?? "";
}
