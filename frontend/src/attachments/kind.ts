// The kind of a file as a chip shows it, taken from its name: the extension
// in capitals (PDF, PNG, DOCX…), since the media type mail carries is often
// generic or cut short.

const kMaxKind = 5;

export function fileKind(name: string): string {
  const base = name.slice(Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
  const dot = base.lastIndexOf('.');
  if (dot <= 0 || dot === base.length - 1) return 'FILE';
  const extension = base.slice(dot + 1);
  if (!/^[A-Za-z0-9]+$/.test(extension) || extension.length > kMaxKind) return 'FILE';
  return extension.toUpperCase();
}

/** A class name for the chip's colour: documents, images, sheets, archives, the rest. */
export function kindClass(kind: string): string {
  if (['PDF'].includes(kind)) return 'kind-pdf';
  if (['PNG', 'JPG', 'JPEG', 'GIF', 'WEBP', 'BMP', 'SVG', 'HEIC'].includes(kind)) return 'kind-image';
  if (['XLS', 'XLSX', 'CSV', 'ODS'].includes(kind)) return 'kind-sheet';
  if (['DOC', 'DOCX', 'TXT', 'MD', 'RTF', 'PAGES', 'ODT'].includes(kind)) return 'kind-doc';
  if (['PPT', 'PPTX', 'KEY', 'ODP'].includes(kind)) return 'kind-slides';
  if (['ZIP', 'RAR', '7Z', 'GZ', 'TAR', 'XZ'].includes(kind)) return 'kind-archive';
  return 'kind-file';
}
