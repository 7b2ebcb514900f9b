import { useState } from "react";

interface ThumbnailProps {
  src: string;
  alt: string;
  className: string;
}

/**
 * A video's picture. One that is missing or fails to load takes no room at all, so that the
 * browser draws neither its broken-image frame nor the alternative text.
 */
export function Thumbnail({ src, alt, className }: ThumbnailProps) {
  const [failed, setFailed] = useState<string | null>(null);
  if (src === "" || failed === src) return null;
  return <img src={src} alt={alt} className={className} onError={() => setFailed(src)} />;
}
