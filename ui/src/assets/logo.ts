// The logo's address, shared by the views that show it so the image is referenced from one place.
import logoUrl from './logo.png'

export default logoUrl
