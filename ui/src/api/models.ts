// The fields of the service's replies that the interface reads; the service may send more.

export interface LoginRequest {
  email: string
  password: string
}

export interface LoginReply {
  token: string
}

/** The signed-in user's record, kept whole as the service returns it. */
export interface User {
  username: string
  email: string
  uuid: string
  [field: string]: unknown
}

export interface NewsItem {
  id: number | string
  title: string
  created_at: string
  /** HTML, to be reduced to a safe subset before it is shown. */
  content: string
}

export interface Question {
  title: string
  content: string
}

export interface FrameworkUpdate {
  /** The id that `framework.download` takes. */
  uuid: string
  /** The engine version that the update brings. */
  version: string | number
}

export interface FrameworkDownload {
  link: string
}

export interface Brand {
  name: string
  [field: string]: unknown
}

export interface Pinball {
  id: number | string
  name: string
  brand: Brand
  year: number | string
  provider_name?: string
  provider_link?: string
  code?: string
  [field: string]: unknown
}

export interface PinballScore {
  initials: string
  score: number | string
}

export interface DownloadLink {
  link: string
  name: string
}

export interface PinballDownload {
  table: DownloadLink
  rom: DownloadLink
  version: string | number
  /** 1 for the legacy engine. */
  useLegacy: number | boolean
}

/** What an installed table's record adds to the service's table object. */
export interface InstalledRelease {
  version: string | number
  vpxFile: string
  romFile: string
  /** 1 = legacy engine. */
  useLegacy: number
}

export interface InstalledTable extends Pinball {
  installed: InstalledRelease
}

/** The multipart form of a score upload. */
export interface NvramUpload {
  file: Blob
  release: string
}
