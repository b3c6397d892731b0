; The cases of the GIMP plug-in test, one batch command each (gimp_test.sh),
; so that a failing case leaves the others to run. Every image is deleted
; at the end of its case.

(define (ct-load path)
  (car (gimp-file-load RUN-NONINTERACTIVE path path)))

; A run that asks for the dialog where there is no display to show it on
; (the test runs without one): it goes on without.
(define (export-png-asking ct png)
  (let ((image (car (gimp-file-load RUN-INTERACTIVE ct ct))))
    (png-save image (active image) png)
    (gimp-image-delete image)))

; PNG with pHYs and the colours of transparent pixels kept (no interlace,
; compression 9, no bKGD, gAMA, oFFs, tIME or comment).
(define (png-save image drawable path)
  (file-png-save2 RUN-NONINTERACTIVE image drawable path path 0 9 0 0 0 1 0 0 1))

(define (active image)
  (car (gimp-image-get-active-drawable image)))

; A Scitex CT file opened as GIMP opens it, written out as PNG, unless the
; image has a colour profile when `profile` is #f or none when it is #t
; (GIMP's PNG export writes a profile either way).
(define (export-png ct png profile)
  (let* ((image (ct-load ct))
         (has-profile (> (car (gimp-image-get-color-profile image)) 0)))
    (if (not (eq? has-profile profile))
        (error (if profile "the image has no colour profile" "the image has a colour profile")))
    (png-save image (active image) png)
    (gimp-image-delete image)))

; Two layers over an odd width: a translucent top layer, a hole cut into the
; bottom one. The file gets the composite (although the top layer is the
; drawable handed over) without its alpha; `reference` gets the same
; composite with alpha, from GIMP's PNG export.
(define (rgb-save-case source ct reference)
  (let* ((image (ct-load source))
         (bottom (car (gimp-image-get-active-layer image)))
         (top (car (gimp-layer-new image 20 10 RGBA-IMAGE "top" 50 LAYER-MODE-NORMAL))))
    (gimp-image-crop image 63 47 1 1)
    (gimp-image-set-resolution image 150 300)
    (gimp-layer-add-alpha bottom)
    (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 40 30 6 5)
    (gimp-drawable-edit-clear bottom)
    (gimp-selection-none image)
    (gimp-image-insert-layer image top 0 0)
    (gimp-layer-set-offsets top 5 7)
    (gimp-context-set-foreground '(200 30 90))
    (gimp-drawable-edit-fill top FILL-FOREGROUND)
    (gimp-file-save RUN-NONINTERACTIVE image top ct ct)
    (png-save image (car (gimp-image-merge-visible-layers image CLIP-TO-IMAGE)) reference)
    (gimp-image-delete image)))

; A grey image of odd width, saved after going to 16 bits per sample (the
; plug-in reads 8 bits back); `reference` is the 8-bit image as PNG.
(define (grey-save-case source ct reference)
  (let ((image (ct-load source)))
    (gimp-image-crop image 33 20 3 4)
    (png-save image (active image) reference)
    (gimp-image-convert-precision image PRECISION-U16-GAMMA)
    (gimp-file-save RUN-NONINTERACTIVE image (active image) ct ct)
    (gimp-image-delete image)))

; A Scitex CT file opened and saved again under another name.
(define (save-copy source ct)
  (let ((image (ct-load source)))
    (gimp-file-save RUN-NONINTERACTIVE image (active image) ct ct)
    (gimp-image-delete image)))

; A CMYK file converted through the profiles the global parasites name
; (an empty name: no parasite, the built-in profile).
(define (named-profiles-case ct png cmyk-profile rgb-profile)
  (gimp-attach-parasite (list "ctkit-cmyk-profile" 0 cmyk-profile))
  (if (> (string-length rgb-profile) 0)
      (gimp-attach-parasite (list "ctkit-rgb-profile" 0 rgb-profile)))
  (export-png ct png #t))

(define (forget-profiles)
  (gimp-detach-parasite "ctkit-cmyk-profile")
  (gimp-detach-parasite "ctkit-rgb-profile"))
