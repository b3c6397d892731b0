/*
 * A GIMP 2.10 file plug-in for Scitex CT images, over the ctkit module.
 *
 * file-ct-load opens grey files as grey images and RGB files as RGB images;
 * CMYK files are converted to RGB by the module, through its built-in
 * profiles or through profiles named by the load dialog (interactive runs)
 * or by the global parasites "ctkit-cmyk-profile" and "ctkit-rgb-profile"
 * (file names), and the image gets the RGB profile they were converted
 * into. The resolution and its unit come from the header. GIMP finds the
 * procedure by the extensions .ct and .sct and by the "CT" mark at byte 80;
 * what the file holds is then the module's to say.
 *
 * file-ct-save writes the visible pixels of a grey or RGB image as a grey
 * or RGB file at the image's resolution, odd widths padded; transparency
 * is dropped, with a message.
 */
#include <string.h>

#include <libgimp/gimp.h>

#include "ctkit/color.h"
#include "ctkit/filter.h"
#include "file-ct.h"

/* ---- Registration ------------------------------------------------------- */

static void Query(void) {
  static const GimpParamDef load_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_STRING, "filename", "The name of the file to load"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"},
  };
  static const GimpParamDef load_return_vals[] = {
      {GIMP_PDB_IMAGE, "image", "Output image"},
  };
  static const GimpParamDef save_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_IMAGE, "image", "Input image"},
      {GIMP_PDB_DRAWABLE, "drawable", "Drawable to save (the image's visible pixels are saved)"},
      {GIMP_PDB_STRING, "filename", "The name of the file to save the image in"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"},
  };

  gimp_install_procedure(
      CT_LOAD_PROC, "Loads Scitex CT images",
      "Opens grey, RGB and CMYK Scitex CT files. CMYK files are converted to RGB through the "
      "built-in ICC profiles, or through the profiles the dialog names, or in runs without it "
      "the files named by the global parasites \"" CT_CMYK_PROFILE_PARASITE "\" and \"" CT_RGB_PROFILE_PARASITE
      "\"; the image gets the RGB profile as its colour profile.",
      "ctkit", "ctkit", "2024", "Scitex CT image", NULL, GIMP_PLUGIN, G_N_ELEMENTS(load_args),
      G_N_ELEMENTS(load_return_vals), load_args, load_return_vals);
  gimp_register_file_handler_mime(CT_LOAD_PROC, "image/x-scitex-ct");
  gimp_register_magic_load_handler(CT_LOAD_PROC, "ct,sct", "", "80,string,CT");

  gimp_install_procedure(
      CT_SAVE_PROC, "Saves Scitex CT images",
      "Writes the visible pixels of a grey or RGB image as a grey or RGB Scitex CT file at the "
      "image's resolution; odd widths get a pad byte after each separation's run, and "
      "transparency is dropped.",
      "ctkit", "ctkit", "2024", "Scitex CT image", "RGB*, GRAY*", GIMP_PLUGIN,
      G_N_ELEMENTS(save_args), 0, save_args, NULL);
  gimp_register_file_handler_mime(CT_SAVE_PROC, "image/x-scitex-ct");
  gimp_register_save_handler(CT_SAVE_PROC, "ct,sct", "");
}

/* ---- Runs --------------------------------------------------------------- */

/* The profiles a CMYK load uses: in interactive runs what the dialog says
 * (starting from the last run's choice, else the parasites), after a
 * repeat ("with last values") or where no dialog can be shown the last
 * choice, else (and in runs without interaction) the parasites. */
static GimpPDBStatusType ChooseProfiles(GimpRunMode run_mode, const gchar* filename,
                                        CtProfileNames* names) {
  memset(names, 0, sizeof *names);
  const gboolean remembered = run_mode != GIMP_RUN_NONINTERACTIVE &&
                              gimp_get_data_size(CT_LOAD_PROC) == sizeof *names &&
                              gimp_get_data(CT_LOAD_PROC, names);
  if (!remembered) CtProfileNamesFromParasites(names);
  names->cmyk[CT_PROFILE_NAME_MAX - 1] = '\0';
  names->rgb[CT_PROFILE_NAME_MAX - 1] = '\0';
  if (run_mode == GIMP_RUN_INTERACTIVE && CtCanShowDialog()) {
    if (!CtProfileDialog(filename, names)) return GIMP_PDB_CANCEL;
    gimp_set_data(CT_LOAD_PROC, names, sizeof *names);
  }
  return GIMP_PDB_SUCCESS;
}

static GimpPDBStatusType RunLoad(GimpRunMode run_mode, const gchar* filename, gint32* image,
                                 GError** error) {
  FltDescription description;
  if (!CtDescribe(filename, &description, error)) return GIMP_PDB_EXECUTION_ERROR;
  CtProfileNames* names = g_new0(CtProfileNames, 1);
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  if (description.separations == 4) status = ChooseProfiles(run_mode, filename, names);
  if (status == GIMP_PDB_SUCCESS) {
    *image = CtLoad(filename, &description, names, error);
    if (*image == -1) status = GIMP_PDB_EXECUTION_ERROR;
  }
  g_free(names);
  return status;
}

static void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                GimpParam** return_vals) {
  static GimpParam values[2];
  static GError* error = NULL; /* its message must outlive the call */
  g_clear_error(&error);
  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
  if (nparams < 1) return;
  const GimpRunMode run_mode = (GimpRunMode)param[0].data.d_int32;

  gegl_init(NULL, NULL);
  GimpPDBStatusType status = GIMP_PDB_CALLING_ERROR;
  if (strcmp(name, CT_LOAD_PROC) == 0 && nparams >= 3 && param[1].data.d_string != NULL) {
    gint32 image = -1;
    status = RunLoad(run_mode, param[1].data.d_string, &image, &error);
    if (status == GIMP_PDB_SUCCESS) {
      *nreturn_vals = 2;
      values[1].type = GIMP_PDB_IMAGE;
      values[1].data.d_image = image;
    }
  } else if (strcmp(name, CT_SAVE_PROC) == 0 && nparams >= 5 && param[3].data.d_string != NULL) {
    status = CtSave(param[3].data.d_string, param[1].data.d_image, &error)
                 ? GIMP_PDB_SUCCESS
                 : GIMP_PDB_EXECUTION_ERROR;
  }
  values[0].data.d_status = status;
  if (status == GIMP_PDB_EXECUTION_ERROR && error != NULL) {
    *nreturn_vals = 2;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = error->message;
  }
}

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, Query, Run};

int main(int argc, char* argv[]) { return gimp_main(&PLUG_IN_INFO, argc, argv); }
