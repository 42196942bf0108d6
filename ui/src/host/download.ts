import { createChannel, invoke } from './bridge'

/** One progress message of the download service: one per chunk written. */
export interface DownloadProgress {
  /** Bytes of this chunk. */
  progress: number
  /** Bytes written so far. */
  progressTotal: number
  /** The size that the reply announced, 0 when it announced none. */
  total: number
  transferSpeed: number
}

/**
 * Downloads `url` to `filePath` through the host, without the session's token. Resolves once the whole
 * file has been written; the file is created only after a success status.
 */
export async function downloadFile(
  url: string,
  filePath: string,
  onProgress?: (progress: DownloadProgress) => void,
): Promise<void> {
  const id = crypto.getRandomValues(new Uint32Array(1))[0]
  const channel = createChannel<DownloadProgress>((message) => onProgress?.(message))
  await invoke('plugin:upload|download', { id, url, filePath, headers: {}, onProgress: channel })
}
