import { useEffect, useState } from 'react';

/** The QR image of `link`; the encoder is loaded on first use. */
export function H5QrCode({ link, label }: { link: string; label: string }) {
  const [image, setImage] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    setImage(null);
    import('qrcode')
      .then((qrcode) => qrcode.toDataURL(link, { margin: 1, width: 192 }))
      .then((url) => current && setImage(url))
      .catch(() => current && setImage(null));
    return () => {
      current = false;
    };
  }, [link]);
  if (!image) return <div className="h5-qr-placeholder" aria-busy="true" />;
  return <img src={image} alt={label} width={192} height={192} data-testid="h5-qr" />;
}
